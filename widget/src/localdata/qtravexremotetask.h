#pragma once

#include "remoteindexqueue.h"
#include "variantmaplist.h"

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariantMap>

#include <atomic>

// Parses the waiting index texts of one node on a pool thread, one after the other, until none is left.
// Created on the caller's thread and left without thread affinity: its signals reach their receivers
// queued and nothing is ever posted to it.
class QTravexRemoteTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // Maps go out in lists of this many: one queued event each instead of one per map.
    static constexpr int kMapsPerList = 256;

    // fullParses counts the peers' full indexes this task reads; both it and the queue outlive the task.
    QTravexRemoteTask(RemoteIndexQueue& queue, QString node, std::atomic<quint64>& fullParses);

    void run() override;

signals:
    // Maps of a text of node; group names the workgroup of the peer's full index they belong to (empty
    // outside one); cost is what they were counted at in the queue (RemoteIndexCost), until delivered.
    void sendFiles(VariantMapList maps, QString node, QString group, qint64 cost);
    // Around the maps of one workgroup of a peer's full index.
    void fullIndexBegin(QString owner, QString group);
    void fullIndexEnd(QString owner, QString group, bool complete);
    // Declared for receivers; parse problems go to the log instead.
    void taskError(QString msg);
    void finish();
    // After the maps of a text that was the start-up index (also when it could not be read).
    void startUpDone();

private:
    void parse(RemoteIndexQueue::Job& job);

    RemoteIndexQueue& m_queue;
    QString m_node;
    std::atomic<quint64>& m_fullParses;
};
