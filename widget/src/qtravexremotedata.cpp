/*
 * Feeds index texts, this device's own and its peers', into a per-node queue and starts a parsing
 * task on the thread pool whenever the queue reports a job ready. Each task is given the queue,
 * its node and the shared full-parse state, and its signals return queued to this object, which
 * re-emits them. holdRemoteIndex parks texts that releaseRemoteIndexes later makes runnable or
 * dropHeldIndexes discards. The destructor blocks on the pool, because running tasks still emit to
 * this object.
 */
#include "qtravexremotedata.h"

#include "indexpayload.h"
#include "qtravexremotetask.h"

#include <QDebug>
#include <QMetaType>

#include <utility>

// The queue is built with this per-node byte bound: room for two texts of the largest uncompressed
// payload.
const qint64 QTravexRemoteData::kMaxWaitingBytesPerNode = 2 * IndexPayload::kMaxUncompressedSize;

QTravexRemoteData::QTravexRemoteData(QObject* parent, int maxThreadCount)
    : QObject(parent)
    , m_queue(kMaxWaitingBytesPerNode)
{
    // onSendFiles receives VariantMapList over a queued connection, which needs the type
    // registered by this name.
    qRegisterMetaType<VariantMapList>("VariantMapList");
    m_pool.setMaxThreadCount(maxThreadCount);
}

QTravexRemoteData::~QTravexRemoteData()
{
    // Tasks emit to this object until they end.
    m_pool.waitForDone();
}

void QTravexRemoteData::startRunner(const QString& node)
{
    auto* task = new QTravexRemoteTask(m_queue, node, m_fullParses);
    // Tasks emit from pool threads, so every connection is queued and the slots run on this
    // object's thread.
    connect(task, &QTravexRemoteTask::sendFiles, this, &QTravexRemoteData::onSendFiles, Qt::QueuedConnection);
    connect(task, &QTravexRemoteTask::startUpDone, this, &QTravexRemoteData::onStartUpDone, Qt::QueuedConnection);
    connect(task, &QTravexRemoteTask::fullIndexBegin, this, &QTravexRemoteData::fullIndexBegin, Qt::QueuedConnection);
    connect(task, &QTravexRemoteTask::fullIndexEnd, this, &QTravexRemoteData::fullIndexEnd, Qt::QueuedConnection);
    m_pool.start(task);
}

void QTravexRemoteData::loadRemoteIndex(QString index, QString nodeName, QString ownerName, bool isMyDevice,
                                        bool isLocal)
{
    RemoteIndexQueue::Job job;
    job.text = index.toUtf8();
    // Drops this UTF-16 copy so a large index is not held as both UTF-16 and UTF-8.
    index = QString();
    job.node = nodeName;
    job.ownerName = std::move(ownerName);
    job.isMyDevice = isMyDevice;
    job.isLocal = isLocal;
    // Only a Ready answer starts a runner; any other answer leaves the job with the queue.
    if (m_queue.add(std::move(job), false) == RemoteIndexQueue::Added::Ready)
        startRunner(nodeName);
}

bool QTravexRemoteData::holdRemoteIndex(const QString& nodeName, QByteArray text, QString* why)
{
    RemoteIndexQueue::Job job;
    job.text = std::move(text);
    job.node = nodeName;
    // Held jobs do not start a runner. The caller learns only whether the queue refused, with the
    // reason written to why.
    return m_queue.add(std::move(job), true, why) != RemoteIndexQueue::Added::Refused;
}

void QTravexRemoteData::releaseRemoteIndexes(const QString& nodeName, const QString& ownerName, bool isMyDevice)
{
    // A runner is started only when release reports work ready for this node.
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
    if (m_queue.add(std::move(job), false) == RemoteIndexQueue::Added::Ready)
        startRunner(QString());
}

void QTravexRemoteData::onSendFile(QVariantMap map)
{
    emit sendFile(map);
}

void QTravexRemoteData::onSendFiles(VariantMapList maps)
{
    for (const QVariantMap& map : maps)
        emit sendFile(map);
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
