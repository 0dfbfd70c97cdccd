// QTravexFileModel: the automatic download check.
#include "qtravexfilemodel.h"

#include "idownloadqueue.h"
#include "partfilename.h"
#include "partfilesweep.h"
#include "travexutils.h"

#include "peer/datatask.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <deque>
#include <memory>
#include <vector>

namespace {

const std::string kSeparator = "--------------------------------------------------------------------------------";

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

}  // namespace

// Returns "" for a null item, a folder, or one with no designed name. Otherwise m_designedNames
// counts the entered files that share the designed name. With a count of 1 the designed name is
// used as it is. With 2 or more, each file gets the unique form built from its full path, so two
// same-named files never write into one part file.
QString QTravexFileModel::partFileNameFor(const QTravexFile* file) const
{
    if (!file || file->isDir())
        return QString();
    const QString designed = designedPartFileName(file->groupName(), file->depth(), file->name());
    if (designed.isEmpty())
        return QString();
    int sharing = 0;
    {
        QMutexLocker lock(&m_mutex);
        sharing = m_designedNames.value(designed, 0);
    }
    return sharing > 1 ? uniquePartFileName(designed, file->fullPath()) : designed;
}

// Copies only the paths under the lock. The task ids kept beside them are not returned.
QStringList QTravexFileModel::stopList() const
{
    QMutexLocker lock(&m_mutex);
    QStringList paths;
    paths.reserve(int(m_stopList.size()));
    for (const QString& path : m_stopList)
        paths.append(path);
    return paths;
}

int QTravexFileModel::newFileCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_newFiles.size();
}

// Setting the same state again does nothing. Holding leaves the timer running, because the check
// itself declines to start downloads. Releasing restarts the timer with the short newFileMs wait
// so files entered meanwhile are picked up soon, unless the check is stopped.
void QTravexFileModel::holdNewDownloads(bool held)
{
    if (m_newDownloadsHeld == held)
        return;
    m_newDownloadsHeld = held;
    if (!held && !m_checkStopped)
        m_timer.start(m_intervals.newFileMs);
}

// The timeout is disconnected as well as stopped, so a start of m_timer elsewhere cannot trigger a
// check while it is stopped.
void QTravexFileModel::stopDownloadCheck()
{
    m_checkStopped = true;
    m_timer.stop();
    disconnect(&m_timer, &QTimer::timeout, this, &QTravexFileModel::OnCheckFilesToDownload);
}

void QTravexFileModel::resumeDownloadCheck()
{
    // The early return keeps the connection single. A second connect would run the check twice on
    // every timeout.
    if (!m_checkStopped)
        return;
    m_checkStopped = false;
    connect(&m_timer, &QTimer::timeout, this, &QTravexFileModel::OnCheckFilesToDownload);
    m_timer.start(m_intervals.startMs);
}

// The lists are taken under the mutex; the download queue is called with no lock held.
void QTravexFileModel::OnCheckFilesToDownload()
{
    ILog* log = travexLog();
    log->Info(kSeparator);
    log->Info(" CHECK FILES TO DOWNLOAD PROCEDURE STARTED!");
    log->Info(" LOOKING FOR FILES TO REMOVE/REJECT FROM DOWNLOAD LIST... ");

    // Swapping empties the member lists under the lock. Files destroyed while this check runs land
    // in fresh lists and are stopped by the next check.
    std::deque<QString> stopPaths;
    std::deque<QString> stopIds;
    {
        QMutexLocker lock(&m_mutex);
        stopPaths.swap(m_stopList);
        stopIds.swap(m_stopTaskIds);
    }
    if (stopPaths.empty()) {
        log->Info("   - NO FILES TO STOP!");
    } else {
        for (const QString& path : stopPaths)
            log->Info("    - stop file " + path.toStdString());
        // Without a queue the paths are only logged, and their ids are dropped with the swapped
        // lists.
        if (!stopIds.empty() && m_downloads) {
            std::vector<std::string> ids;
            ids.reserve(stopIds.size());
            for (const QString& id : stopIds)
                ids.push_back(id.toStdString());
            m_downloads->RemoveDataTasks(ids);
        }
    }

    // Part files outlive a crash, and those of files that left every index are of no use: at the first check
    // and after files went, the ones no entered file would download into are removed.
    if (!m_partFilesSwept || !stopPaths.empty()) {
        // wanted is built from the offline owners' kept names and, for each entered file, both the
        // designed and the unique form (the sharing count can change between checks), plus the
        // task id actually in use.
        m_partFilesSwept = true;
        QSet<QString> wanted;
        {
            QMutexLocker lock(&m_mutex);
            for (auto kept = m_offlinePartNames.cbegin(); kept != m_offlinePartNames.cend(); ++kept)
                wanted.insert(kept.key());
            for (const QTravexFile* item : qAsConst(m_files)) {
                const QString designed = designedPartFileName(item->groupName(), item->depth(), item->name());
                if (!designed.isEmpty()) {
                    wanted.insert(designed);
                    wanted.insert(uniquePartFileName(designed, item->fullPath()));
                }
                if (!item->taskId().isEmpty())
                    wanted.insert(item->taskId());
            }
        }
        // Kept names are in wanted, so their part files survive the removal. Names whose part file
        // is already gone are then dropped.
        PartFileSweep::removeUnwanted(downloadFolderPath(), wanted);
        forgetOfflineNamesWithoutParts();
    }

    log->Info(" LOOKING FOR FILES TO START DOWNLOAD... ");
    std::vector<std::string> nodes;
    // active is the number of nodes downloading now; it is 0 without a queue.
    const int active = m_downloads ? m_downloads->GetDownloadingNodes(nodes) : 0;
    int added = 0;
    QList<QTravexFile*> files;
    {
        QMutexLocker lock(&m_mutex);
        added = m_newFiles.size();
        // The file list is copied only when a pass may start something. For example, with added 0
        // and active 3, files stays empty.
        if (added > 0 || active <= 0)
            files = m_files.values();
    }

    if (!m_downloads) {
        // Nothing could fetch them: no item may show a download that never runs.
        log->Warn("    - no download queue: nothing started");
    } else if (m_newDownloadsHeld) {
        // Their first write would fail too, and stop the few brought back after the full disk.
        log->Info("    - downloads wait for disk space: nothing new started");
    } else if (added > 0 || active <= 0) {
        log->Info("    - START DOWNLOAD FILES -> building remote files queue [ added: " + std::to_string(added) +
                  "  active: " + std::to_string(active) + "]");
        const QString downloadFolder = downloadFolderPath();
        QSet<QString> taken;
        // Caches each group's automatic-download setting so it is read once per group per pass.
        QHash<QString, bool> autoDownload;  // one settings read per group and pass
        std::vector<DataTask*> tasks;
        for (QTravexFile* item : files) {
            // Folders, files already on disk and files no peer offers are never queued.
            if (item->isDir() || item->isLocal() || !item->hasOwners())
                continue;
            const QString path = item->fullPath();
            // taken stops a path from being queued twice in one pass; items already downloading
            // are left alone.
            if (taken.contains(path) || item->isDownloading())
                continue;
            if (item->automaticDownloadHeld()) {
                log->Info("    - held file " + path.toStdString() +
                          " (given up on this version; the user may ask again)");
                continue;
            }
            if (path.isEmpty()) {
                log->Error("   - Build download files list ERROR! completePath for sfile " + item->name().toStdString() +
                           " is empty!");
                continue;
            }
            const QString group = item->groupName();
            auto flag = autoDownload.find(group);
            if (flag == autoDownload.end())
                flag = autoDownload.insert(group, readYesNoSetting(group));
            if (!flag.value())
                continue;
            // The part-file name serves as the task id and as the file name of the destination in
            // the download folder.
            const QString partName = partFileNameFor(item);
            if (partName.isEmpty()) {
                log->Error("   - Build download files list ERROR! no part-file name for " + path.toStdString());
                continue;
            }
            taken.insert(path);
            item->setIsPaused(false);
            item->startDownloading();

            auto task = std::make_unique<DataTask>();
            task->status = 0;
            task->id = partName.toStdString();
            task->destinationPath = (downloadFolder + partName).toStdString();
            task->completePath = path.toStdString();
            task->totalSize = item->fileSize();
            task->sizeKnown = true;
            for (const auto& owner : item->owners())
                task->sources.emplace_back(owner.first.toStdString(), owner.second.toStdString());
            // The task id stored on the item lets the stop list and the part-file sweep find this
            // download later.
            item->setTaskId(partName);
            tasks.push_back(task.release());
            log->Info("    - start file " + path.toStdString());
        }
        // Called even when no task was built.
        m_downloads->ReceiveData(tasks);
        // New files are cleared only after a pass that could start them. When held or without a
        // queue they stay counted for the next check.
        QMutexLocker lock(&m_mutex);
        m_newFiles.clear();
    }

    // Every check ends by waiting idleMs unless the check is stopped, in which case the timer
    // stays off.
    if (!m_checkStopped)
        m_timer.start(m_intervals.idleMs);
    log->Info(" CHECK FILES TO DOWNLOAD PROCEDURE FINISHED!");
    log->Info(kSeparator);
}

// Keys are copied under the lock, the disk is checked without it, and removals take the lock
// again. This keeps file-system calls outside the mutex.
void QTravexFileModel::forgetOfflineNamesWithoutParts()
{
    QStringList names;
    {
        QMutexLocker lock(&m_mutex);
        names = m_offlinePartNames.keys();
    }
    QStringList without;
    for (const QString& name : qAsConst(names)) {
        if (!QFileInfo::exists(downloadFolderPath() + name))
            without << name;
    }
    QMutexLocker lock(&m_mutex);
    for (const QString& name : qAsConst(without))
        m_offlinePartNames.remove(name);
}
