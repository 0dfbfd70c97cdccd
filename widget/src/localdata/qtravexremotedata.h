#pragma once

#include "remoteindexqueue.h"
#include "variantmaplist.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <deque>

// Parses this device's own index and peers' indexes into file maps on a small pool of threads, so the
// GUI thread only receives ready maps. The texts of one node are parsed in the order they came, and what
// waits is bounded (RemoteIndexQueue): the texts, and the maps parsed from them until the GUI thread has
// taken them. A newer full index of a node and workgroup drops the maps of an older one whose delivery
// has not begun.
class QTravexRemoteData : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultMaxThreadCount = 4;
    // What one peer may have waiting for the parser: two texts of the largest size a peer's index has.
    static const qint64 kMaxWaitingBytesPerNode;
    // What the maps of one node may cost (RemoteIndexCost) while they wait for the GUI thread before its
    // next text is parsed: about thirty thousand maps.
    static constexpr qint64 kMaxWaitingMapCostPerNode = 32 << 20;

    explicit QTravexRemoteData(QObject* parent = nullptr, int maxThreadCount = kDefaultMaxThreadCount,
                               qint64 maxWaitingMapCostPerNode = kMaxWaitingMapCostPerNode);
    // Waits, without limit, for every text that may run to be parsed.
    ~QTravexRemoteData() override;

    // A peer's index; safe to call from any thread.
    void loadRemoteIndex(QString index, QString nodeName, QString ownerName, bool isMyDevice, bool isLocal);

    // From a network thread, before the sender's owner is known: the text (UTF-8) waits, unparsed, until
    // releaseRemoteIndexes or dropHeldIndexes names its node. A newer full index of the same node and
    // workgroup replaces one still waiting. False with the reason when the node already has too much
    // waiting.
    bool holdRemoteIndex(const QString& nodeName, QByteArray text, QString* why = nullptr);
    // The node's held texts are parsed as the owner's (device or contact display name).
    void releaseRemoteIndexes(const QString& nodeName, const QString& ownerName, bool isMyDevice);
    void dropHeldIndexes(const QString& nodeName);

    // Peers' full indexes read so far (not change messages, not this device's own index); any thread.
    quint64 fullParseCount() const { return m_fullParses.load(); }
    const RemoteIndexQueue& queue() const { return m_queue; }

signals:
    void sendFile(QVariantMap map);
    void taskError(QString msg);
    void startUpDone();
    // Around the maps (sendFile) of one workgroup of a peer's full index; complete is false when an error
    // in the text ended the workgroup early.
    void fullIndexBegin(QString owner, QString group);
    void fullIndexEnd(QString owner, QString group, bool complete);

public slots:
    void onLoadLocalData(QString index, bool startUpIndex);
    void onSendFile(QVariantMap map);
    void onSendFiles(VariantMapList maps);
    void onTaskError(QString msg);
    void onFinished(QString hash);
    void onStartUpDone();

private:
    // What the parsing threads hand over, in the order it came: a large index is many lists of maps, and
    // handed on in one go it held the GUI thread for a quarter of a second and more. It goes out in slices
    // instead, maps and the frames around them in their order.
    struct Outgoing
    {
        enum Kind { Maps, Begin, End, StartUp } kind;
        VariantMapList maps;
        QString node;   // the sender, "" for this device's own index
        QString group;  // the workgroup of the peer's full index whose frame this is in; "" outside one
        bool complete = false;
        qint64 cost = 0;  // of maps, as counted in the queue
    };
    void startRunner(const QString& node);
    void enqueue(Outgoing item);
    void deliver();
    // The maps have left (delivered or dropped): the node's next text may be parsed now.
    void taken(const QString& node, qint64 cost);
    // Drops the frames of the node's full index of group whose delivery has not begun.
    void supersede(const QString& node, const QString& group);

    std::deque<Outgoing> m_outbox;
    int m_nextMap = 0;  // in the first list of maps waiting
    QTimer m_deliveryTimer;
    RemoteIndexQueue m_queue;
    std::atomic<quint64> m_fullParses{0};
    // Last: destroyed first, so no task outlives the queue or the counter.
    QThreadPool m_pool;
};
