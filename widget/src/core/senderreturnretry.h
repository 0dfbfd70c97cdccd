#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <string>

// Downloads that failed because their sender went away are asked for again as soon as a sender comes back
// (its index arrives, its node comes online), not at the idle download check minutes later. The retry waits
// a short moment after the return, so the index it brought is in the file model first.
class SenderReturnRetry : public QObject
{
    Q_OBJECT
public:
    explicit SenderReturnRetry(int delayMs, QObject* parent = nullptr);

    // True for the failures a sender's return may mend (the link went, the sender fell silent).
    static bool senderWentAway(const std::string& error);

    // The download of path failed for want of its sender.
    void failed(const QString& path) { m_failed.insert(path); }
    // The path is no longer waiting for a sender (fetched again, gone).
    void forget(const QString& path) { m_failed.remove(path); }
    // The node is back.
    void returned(const QString& node);
    int waiting() const { return m_failed.size(); }
    void clear();

signals:
    // The failed downloads and the nodes that came back since the last retry; the receiver forgets the
    // paths it queued again or that need no retry.
    void retry(QStringList paths, QSet<QString> nodes);

private:
    QSet<QString> m_failed;
    QSet<QString> m_returned;
    QTimer m_timer;
};
