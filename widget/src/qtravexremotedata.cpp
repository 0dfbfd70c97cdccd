#include "qtravexremotedata.h"

#include "qtravexremotetask.h"

#include <QDebug>

QTravexRemoteData::QTravexRemoteData(QObject* parent, int maxThreadCount)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(maxThreadCount);
}

QTravexRemoteData::~QTravexRemoteData()
{
    // Tasks emit to this object until they end.
    m_pool.waitForDone();
}

void QTravexRemoteData::loadRemoteIndex(QString index, QString nodeName, QString ownerName, bool isMyDevice,
                                        bool isLocal)
{
    auto* task = new QTravexRemoteTask(std::move(index), std::move(nodeName), std::move(ownerName), isMyDevice,
                                       isLocal);
    connect(task, &QTravexRemoteTask::sendFile, this, &QTravexRemoteData::onSendFile, Qt::QueuedConnection);
    m_pool.start(task);
}

void QTravexRemoteData::onLoadLocalData(QString index, bool startUpIndex)
{
    auto* task = new QTravexRemoteTask(std::move(index), QString(), QString(), true, true);
    task->setAnnounceStartUp(startUpIndex);
    connect(task, &QTravexRemoteTask::sendFile, this, &QTravexRemoteData::onSendFile, Qt::QueuedConnection);
    connect(task, &QTravexRemoteTask::startUpDone, this, &QTravexRemoteData::onStartUpDone, Qt::QueuedConnection);
    m_pool.start(task);
}

void QTravexRemoteData::onSendFile(QVariantMap map)
{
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
