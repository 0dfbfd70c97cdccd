/*
 * Drains one node's texts from the shared RemoteIndexQueue on a pool thread, one text at a time.
 * Each text is parsed with a RemoteIndexParser built from the current workgroup settings. Its maps
 * are emitted in lists, and each list is counted in the queue as undelivered before it is emitted.
 * The workgroups of a peer's full index are framed by fullIndexBegin and fullIndexEnd, and a
 * start-up text is followed by startUpDone.
 */
#include "qtravexremotetask.h"

#include "log/logger.h"
#include "remoteindexparser.h"
#include "travexsettings.h"

#include <QSettings>

#include <exception>
#include <utility>

namespace {

// Workgroup name -> parent folder of the workgroup's folder on this device.
QMap<QString, QString> readPublicGroups()
{
    // The settings are read anew for each text, so a workgroup added or removed counts from the
    // next text parsed; only listed workgroups yield maps.
    QMap<QString, QString> groups;
    QSettings settings;
    settings.beginGroup(kSettingsGroupPublicGroup);
    const QStringList names = settings.childKeys();
    for (const QString& name : names)
        groups.insert(name, settings.value(name).toString());
    settings.endGroup();
    return groups;
}

}  // namespace

QTravexRemoteTask::QTravexRemoteTask(RemoteIndexQueue& queue, QString node, std::atomic<quint64>& fullParses)
    : QObject(nullptr)
    , m_queue(queue)
    , m_node(std::move(node))
    , m_fullParses(fullParses)
{
    // The pool deletes the task on its own thread; without affinity no event can be pending for it there.
    moveToThread(nullptr);
}

void QTravexRemoteTask::run()
{
    RemoteIndexQueue::Job job;
    while (m_queue.takeNext(m_node, job)) {
        try {
            parse(job);
        } catch (const std::exception& e) {
            LogRegistry::GetLogger("errors")->ErrorAt(__FILE__, __LINE__,
                                                      std::string("QTravexRemoteTask::run - failed: ") + e.what());
        } catch (...) {
            LogRegistry::GetLogger("errors")->ErrorAt(__FILE__, __LINE__, "QTravexRemoteTask::run - failed");
        }
        // This is sent even when the parse threw, so a text that could not be read still ends the
        // start-up.
        if (job.announceStartUp)
            emit startUpDone();
        job = RemoteIndexQueue::Job();
    }
}

void QTravexRemoteTask::parse(RemoteIndexQueue::Job& job)
{
    RemoteIndexParser parser(readPublicGroups(), job.node, job.ownerName, job.isLocal);
    VariantMapList maps;
    QString frame;
    qint64 handedOver = 0;
    // A list's cost is how far the parser's running cost has grown since the last list, so it also
    // takes in the folder-path strings counted between maps. std::exchange leaves the list empty
    // for the next one.
    const auto flush = [&] {
        if (maps.isEmpty())
            return;
        // Counted before they leave, so that the next text of the node waits for them from the start.
        const qint64 cost = parser.mapCost() - handedOver;
        handedOver += cost;
        m_queue.addUndelivered(job.node, cost);
        emit sendFiles(std::exchange(maps, VariantMapList()), job.node, frame, cost);
    };
    RemoteIndexParser::Sinks sinks;
    sinks.map = [&](const RemoteFileMap& map) {
        maps.append(map);
        if (maps.size() >= kMapsPerList)
            flush();
    };
    if (!job.isLocal) {
        sinks.groupBegin = [&](const QString& group) {
            // Flushing before the frame changes keeps every list inside one workgroup. Each list
            // then carries the group its maps belong to and arrives between that group's begin and
            // end.
            flush();
            frame = group;
            emit fullIndexBegin(job.node, group);
        };
        sinks.groupEnd = [&](const QString& group, bool complete) {
            flush();
            frame.clear();
            emit fullIndexEnd(job.node, group, complete);
        };
    }
    const RemoteIndexParser::Result result = parser.parse(job.text.constData(), std::size_t(job.text.size()),
                                                          "QTravexRemoteTask::load()-Exception", sinks);
    // Maps left after the last group end, or all maps of this device's own index, go out here.
    flush();
    if (result.read && !result.refused && !result.isUpdate && !job.isLocal)
        ++m_fullParses;
}
