/*
 * Parses index texts from remote nodes and from this device on a thread pool, and hands the
 * resulting file maps and index framing signals on in the thread of this object. RemoteIndexQueue
 * decides when a node may start a task; each task's signals arrive queued and go into an outbox,
 * which a single-shot timer drains in slices of about 10 ms. When an item leaves the outbox its
 * cost is returned to the queue, which may let that node run another task. A newer full index for
 * a node and group drops any older frame for them whose delivery has not begun.
 */
#include "qtravexremotedata.h"

#include "indexpayload.h"
#include "qtravexremotetask.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaType>

#include <algorithm>
#include <utility>

// Room for two payloads at their largest uncompressed size.
const qint64 QTravexRemoteData::kMaxWaitingBytesPerNode = 2 * IndexPayload::kMaxUncompressedSize;

QTravexRemoteData::QTravexRemoteData(QObject* parent, int maxThreadCount, qint64 maxWaitingMapCostPerNode)
    : QObject(parent)
    , m_queue(kMaxWaitingBytesPerNode, maxWaitingMapCostPerNode)
{
    // Needed for VariantMapList to cross the queued connections below.
    qRegisterMetaType<VariantMapList>("VariantMapList");
    m_pool.setMaxThreadCount(maxThreadCount);
    // Each start runs deliver once; enqueue and deliver itself start the timer again while items
    // remain, so the event loop runs between slices.
    m_deliveryTimer.setSingleShot(true);
    m_deliveryTimer.setInterval(1);
    connect(&m_deliveryTimer, &QTimer::timeout, this, &QTravexRemoteData::deliver);
}

QTravexRemoteData::~QTravexRemoteData()
{
    // Tasks emit to this object until they end.
    m_pool.waitForDone();
}

void QTravexRemoteData::startRunner(const QString& node)
{
    auto* task = new QTravexRemoteTask(m_queue, node, m_fullParses);
    connect(
        task, &QTravexRemoteTask::sendFiles, this,
        [this](VariantMapList maps, QString node, QString group, qint64 cost) {
            // The cost stays with the maps and goes back to the queue only after the last of them
            // is emitted.
            enqueue({Outgoing::Maps, std::move(maps), std::move(node), std::move(group), false, cost});
        },
        Qt::QueuedConnection);
    connect(
        task, &QTravexRemoteTask::startUpDone, this, [this] { enqueue({Outgoing::StartUp, {}, {}, {}, false, 0}); },
        Qt::QueuedConnection);
    connect(
        task, &QTravexRemoteTask::fullIndexBegin, this,
        [this](QString node, QString group) {
            // Runs before the new Begin is queued, or supersede would find that Begin and drop the
            // frame it opens.
            supersede(node, group);
            enqueue({Outgoing::Begin, {}, std::move(node), std::move(group), false, 0});
        },
        Qt::QueuedConnection);
    connect(
        task, &QTravexRemoteTask::fullIndexEnd, this,
        [this](QString node, QString group, bool complete) {
            enqueue({Outgoing::End, {}, std::move(node), std::move(group), complete, 0});
        },
        Qt::QueuedConnection);
    m_pool.start(task);
}

void QTravexRemoteData::enqueue(Outgoing item)
{
    m_outbox.push_back(std::move(item));
    if (!m_deliveryTimer.isActive())
        m_deliveryTimer.start();
}

void QTravexRemoteData::deliver()
{
    // About 10 ms of the GUI thread at a time; timers and repaints come in between.
    QElapsedTimer slice;
    slice.start();
    while (!m_outbox.empty() && slice.elapsed() < 10) {
        Outgoing& item = m_outbox.front();
        if (item.kind == Outgoing::Maps) {
            // m_nextMap keeps the position inside the front item across calls, and `continue`
            // checks the time again before going on. With 150 maps, three passes emit 64, 64 and
            // 22.
            const int end = std::min(item.maps.size(), m_nextMap + 64);
            for (; m_nextMap < end; ++m_nextMap)
                emit sendFile(item.maps.at(m_nextMap));
            if (m_nextMap < item.maps.size())
                continue;
        } else if (item.kind == Outgoing::Begin) {
            emit fullIndexBegin(item.node, item.group);
        } else if (item.kind == Outgoing::End) {
            emit fullIndexEnd(item.node, item.group, item.complete);
        } else {
            emit startUpDone();
        }
        // Copied out because `item` dies with pop_front.
        const QString node = item.node;
        const qint64 cost = item.cost;
        m_nextMap = 0;
        m_outbox.pop_front();
        taken(node, cost);
    }
    if (!m_outbox.empty())
        m_deliveryTimer.start();
}

void QTravexRemoteData::taken(const QString& node, qint64 cost)
{
    // Items with no cost, such as Begin, End, StartUp and local maps, report nothing.
    if (cost > 0 && m_queue.delivered(node, cost))
        startRunner(node);
}

// A frame whose delivery has begun goes on to its end: cut at every newer index, the index of a member that
// republishes faster than the maps are taken would never be merged whole.
void QTravexRemoteData::supersede(const QString& node, const QString& group)
{
    const auto begins = [&](const Outgoing& item) {
        return item.kind == Outgoing::Begin && item.node == node && item.group == group;
    };
    // With no pending Begin for this node and group there is nothing to drop.
    if (std::none_of(m_outbox.begin(), m_outbox.end(), begins))
        return;
    std::deque<Outgoing> kept;
    qint64 freed = 0;
    bool dropping = false;
    bool frontDropped = false;
    // Items before the first pending Begin belong to the frame already being delivered and stay.
    // From that Begin through its End, this node's items are dropped, while StartUp is always
    // kept. Given [Maps, End, Begin, Maps, End] for one group, the first two stay and the last
    // three are dropped.
    for (std::size_t i = 0; i < m_outbox.size(); ++i) {
        Outgoing& item = m_outbox[i];
        const bool ours = item.kind != Outgoing::StartUp && item.node == node && item.group == group;
        if (begins(item))
            dropping = true;  // not delivered yet, nor anything of its frame
        if (ours && dropping) {
            freed += item.cost;
            frontDropped = frontDropped || i == 0;
            if (item.kind == Outgoing::End)
                dropping = false;
            continue;
        }
        kept.push_back(std::move(item));
    }
    m_outbox.swap(kept);
    // m_nextMap counted into the removed front item, so it starts again for the new front.
    if (frontDropped)
        m_nextMap = 0;
    // The whole freed cost is returned in one call, which may start a runner.
    taken(node, freed);
}

void QTravexRemoteData::loadRemoteIndex(QString index, QString nodeName, QString ownerName, bool isMyDevice,
                                        bool isLocal)
{
    RemoteIndexQueue::Job job;
    // The argument is cleared so its UTF-16 copy is freed while the job waits.
    job.text = index.toUtf8();
    index = QString();
    job.node = nodeName;
    job.ownerName = std::move(ownerName);
    job.isMyDevice = isMyDevice;
    job.isLocal = isLocal;
    // Only Ready starts a task; any other result leaves the job with the queue.
    if (m_queue.add(std::move(job), false) == RemoteIndexQueue::Added::Ready)
        startRunner(nodeName);
}

bool QTravexRemoteData::holdRemoteIndex(const QString& nodeName, QByteArray text, QString* why)
{
    RemoteIndexQueue::Job job;
    job.text = std::move(text);
    job.node = nodeName;
    // Any result but Refused counts as taken; owner and device are supplied later by
    // releaseRemoteIndexes.
    return m_queue.add(std::move(job), true, why) != RemoteIndexQueue::Added::Refused;
}

void QTravexRemoteData::releaseRemoteIndexes(const QString& nodeName, const QString& ownerName, bool isMyDevice)
{
    if (m_queue.release(nodeName, ownerName, isMyDevice))
        startRunner(nodeName);
}

void QTravexRemoteData::dropHeldIndexes(const QString& nodeName)
{
    m_queue.dropHeld(nodeName);
}

void QTravexRemoteData::onLoadLocalData(QString index, bool startUpIndex)
{
    RemoteIndexQueue::Job job;
    job.text = index.toUtf8();
    index = QString();
    job.isMyDevice = true;
    job.isLocal = true;
    job.announceStartUp = startUpIndex;
    // This device's index runs under an empty node name.
    if (m_queue.add(std::move(job), false) == RemoteIndexQueue::Added::Ready)
        startRunner(QString());
}

void QTravexRemoteData::onSendFile(QVariantMap map)
{
    emit sendFile(map);
}

void QTravexRemoteData::onSendFiles(VariantMapList maps)
{
    if (!maps.isEmpty())
        enqueue({Outgoing::Maps, std::move(maps), {}, {}, false, 0});
}

void QTravexRemoteData::onTaskError(QString msg)
{
    qDebug() << "Parse Remote Index Error " + msg;
}

void QTravexRemoteData::onFinished(QString hash)
{
    Q_UNUSED(hash);
}

void QTravexRemoteData::onStartUpDone()
{
    emit startUpDone();
}
