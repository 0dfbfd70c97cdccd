#pragma once

// Shared pieces of the file-model tests: a download queue that records what it is given, and file maps
// as the remote index parser makes them.
#include "idownloadqueue.h"
#include "qtravexfilemodel.h"
#include "remotefilemap.h"
#include "travexutils.h"

#include "peer/datatask.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class RecordingDownloadQueue : public IDownloadQueue
{
public:
    int RemoveDataTasks(const std::vector<std::string>& ids) override
    {
        removed.push_back(ids);
        return static_cast<int>(ids.size());
    }

    int GetDownloadingNodes(std::vector<std::string>& out) override
    {
        for (int i = 0; i < downloadingNodes; ++i)
            out.push_back("busy-" + std::to_string(i));
        return static_cast<int>(out.size());
    }

    void ReceiveData(const std::vector<DataTask*>& tasks) override
    {
        ++receiveCalls;
        for (DataTask* task : tasks)
            queued.emplace_back(task);
    }

    const DataTask* taskFor(const QString& completePath) const
    {
        for (const auto& task : queued) {
            if (task->completePath == completePath.toStdString())
                return task.get();
        }
        return nullptr;
    }

    int downloadingNodes = 0;
    int receiveCalls = 0;
    std::vector<std::unique_ptr<DataTask>> queued;
    std::vector<std::vector<std::string>> removed;
};

// A map as the parser emits it ("size" as text); owner empty means this device's own index.
inline RemoteFileMap fileMap(const QString& folder, const QString& name, const QString& owner = "node-1",
                             bool isDir = false, const QString& size = "12", const QString& group = "Team")
{
    RemoteFileMap map;
    map.insert("action", 0);
    map.insert("path", folder);
    map.insert("name", name);
    map.insert("groupName", group);
    map.insert("modifiedTime", "2015-03-10T14:22:05");
    map.insert("size", size);
    map.insert("isDir", isDir);
    map.insert("isLocal", owner.isEmpty());
    map.insert("checksum", isDir ? "" : "6f5902ac237024bdd0c176cb93063dc4");
    map.insert("owner", owner);
    map.insert("ownerName", owner.isEmpty() ? QString() : "Device " + owner);
    map.insert("remotePath", owner.isEmpty() ? QString() : "/peer/" + owner + "/" + name);
    return map;
}

inline RemoteFileMap withAction(RemoteFileMap map, int action)
{
    map.insert("action", action);
    return map;
}

// The workgroup folder Team below the data root.
inline QString teamFolder()
{
    return travexFolderPath() + "Team/";
}

// The names of a folder's children, in their order.
inline QStringList childNames(const QTravexFile* folder)
{
    QStringList names;
    for (const QTravexFile* child : folder->children())
        names << child->name();
    return names;
}

// Timer intervals long enough never to fire in a test unless it says so.
inline DownloadCheckIntervals quietIntervals()
{
    DownloadCheckIntervals intervals;
    intervals.startMs = 3600000;
    intervals.newFileMs = 3600000;
    intervals.idleMs = 3600000;
    return intervals;
}
