#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <deque>
#include <limits>

// Index texts waiting to be parsed, per sending node, in the order they came. A node's texts are parsed
// one after the other (a change message must not overtake the full index sent before it); different
// nodes side by side. A member that sends faster than this device parses costs a bounded amount: a
// newer full index of a node and workgroup replaces one still waiting, and what one node may have
// waiting is capped. This device's own texts are all kept: each was made for a change.
//
// The maps parsed from a node's texts are counted until their receiver has taken them: while they cost
// more than a bound, the node's next text is not parsed, so a receiver that cannot keep up slows the
// intake, and what waits for it stays bounded too.
//
// Thread-safe; nothing is called out while the lock is held.
class RemoteIndexQueue
{
public:
    struct Job
    {
        QByteArray text;  // UTF-8
        QString node;     // "" for this device's own index
        QString ownerName;
        bool isMyDevice = false;
        bool isLocal = false;
        bool announceStartUp = false;
    };

    enum class Added
    {
        Refused,  // over the node's cap; `why` says so
        Waiting,  // held, or behind the node's running parse
        Ready,    // the node has no runner: the caller starts one
    };

    // How a text is told apart before it is read: a full index names its workgroup first and ends with
    // the object of "Data"; a change message ends with "Update". Anything else is Unknown.
    struct Shape
    {
        enum Kind { Full, Change, Unknown } kind = Unknown;
        QByteArray group;  // the first workgroup key of a full index, escapes undone
    };
    static Shape shapeOf(const QByteArray& text);

    explicit RemoteIndexQueue(qint64 maxWaitingBytesPerNode,
                              qint64 maxUndeliveredPerNode = std::numeric_limits<qint64>::max());

    // held: the job waits until release() names its node (the sender's owner is not known yet).
    Added add(Job job, bool held, QString* why = nullptr);
    // Gives the node's held jobs their owner and lets them run; true when the caller must start a runner.
    bool release(const QString& node, const QString& ownerName, bool isMyDevice);
    // Forgets the node's held jobs (a node that is neither a device nor a contact).
    void dropHeld(const QString& node);
    // For the node's runner: its next job, or false when none can run (none waits, the first is held,
    // or the node's maps still wait beyond the bound), and the node has no runner then.
    bool takeNext(const QString& node, Job& out);

    // The runner hands maps of that cost on to the receiver.
    void addUndelivered(const QString& node, qint64 cost);
    // The receiver has delivered (or dropped) maps of that cost; true when the caller must start a runner,
    // the node's texts having waited for its maps.
    bool delivered(const QString& node, qint64 cost);

    int waitingCount(const QString& node) const;
    qint64 waitingBytes(const QString& node) const;
    qint64 undelivered(const QString& node) const;
    bool isRunning(const QString& node) const;

private:
    struct Waiting
    {
        Job job;
        bool held = false;
        Shape shape;
    };
    struct NodeQueue
    {
        std::deque<Waiting> waiting;
        qint64 bytes = 0;
        qint64 undelivered = 0;
        bool running = false;
    };
    bool mayStart(const NodeQueue& queue) const;
    static bool isIdle(const NodeQueue& queue);

    const qint64 m_maxWaitingBytes;
    const qint64 m_maxUndelivered;
    mutable QMutex m_mutex;
    QHash<QString, NodeQueue> m_nodes;
};
