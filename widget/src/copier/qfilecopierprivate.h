#pragma once

#include "qfilecopier.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

class QFileCopierThread;

// The caller-side state of a QFileCopier: its busy state, the progress timer and the worker, which
// it owns and stops (joining it) when destroyed.
class QFileCopierPrivate : public QObject
{
    Q_OBJECT

public:
    explicit QFileCopierPrivate(QFileCopier* q);
    ~QFileCopierPrivate() override;

    // One task per source; returns their copy numbers, in order.
    QList<int> enqueue(int type, const QStringList& sources, const QString& destination, int flags);

    QFileCopier::State state() const { return m_state; }
    int progressInterval() const { return m_progressInterval; }
    void setProgressInterval(int ms);
    bool autoReset() const { return m_autoReset; }
    void setAutoReset(bool on);

    QFileCopierThread* thread() const { return m_thread.get(); }

public Q_SLOTS:
    void onStarted(int id);
    void onFinished(int id, bool error);
    void onThreadFinished();

private:
    QFileCopier* m_q;
    QFileCopier::State m_state = QFileCopier::Idle;
    int m_progressInterval = 500;
    bool m_autoReset = true;
    int m_nextCopy = 0;
    QTimer m_progressTimer;
    // Declared last so it is stopped and joined before the rest goes.
    std::unique_ptr<QFileCopierThread> m_thread;
};
