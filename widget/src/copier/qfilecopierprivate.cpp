/*
 * Holds the caller-thread side of the copier. enqueue gives each source a task with its own copy
 * number, hands the tasks to the worker, restarts it and marks the copier Copying. Worker signals
 * arrive queued and are re-emitted on QFileCopier. While Copying, the progress timer asks the
 * worker each interval to report progress, and onThreadFinished returns to Idle once the worker is
 * idle.
 */
#include "qfilecopierprivate.h"

#include "qfilecopierthread.h"

#include <climits>

QFileCopierPrivate::QFileCopierPrivate(QFileCopier* q)
    : m_q(q), m_thread(std::make_unique<QFileCopierThread>())
{
    m_progressTimer.setTimerType(Qt::CoarseTimer);
    m_progressTimer.setInterval(m_progressInterval);
    // The timer only raises a flag on the worker; the progress numbers come back through the
    // worker's own progress signal.
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { m_thread->setProgressWanted(); });

    QFileCopierThread* worker = m_thread.get();
    connect(worker, &QFileCopierThread::stateChanged, q, &QFileCopier::stateChanged, Qt::QueuedConnection);
    connect(worker, &QFileCopierThread::progress, q, &QFileCopier::progress, Qt::QueuedConnection);
    connect(worker, &QFileCopierThread::error, q, &QFileCopier::error, Qt::QueuedConnection);
    // Our state turns Idle before the caller hears done.
    connect(worker, &QFileCopierThread::done, this, &QFileCopierPrivate::onThreadFinished, Qt::QueuedConnection);
    connect(worker, &QFileCopierThread::done, q, &QFileCopier::done, Qt::QueuedConnection);
    connect(worker, &QFileCopierThread::canceled, q, &QFileCopier::canceled, Qt::QueuedConnection);
    connect(worker, &QFileCopierThread::copyEnded, q, &QFileCopier::copyEnded, Qt::QueuedConnection);
    connect(worker, &QFileCopierThread::started, this, &QFileCopierPrivate::onStarted, Qt::QueuedConnection);
    connect(worker, &QFileCopierThread::finished, this, &QFileCopierPrivate::onFinished, Qt::QueuedConnection);
}

QFileCopierPrivate::~QFileCopierPrivate()
{
    // The timer is stopped first so no timeout reaches the worker while it is being stopped and
    // joined.
    m_progressTimer.stop();
    m_thread.reset();
}

QList<int> QFileCopierPrivate::enqueue(int type, const QStringList& sources, const QString& destination, int flags)
{
    QList<QFileCopierTask> tasks;
    QList<int> copies;
    for (const QString& source : sources) {
        QFileCopierTask task;
        task.type = type;
        task.source = source;
        task.destination = destination;
        task.flags = flags;
        task.copy = m_nextCopy;
        // Wraps after two thousand million copies; a caller never holds that many at once.
        m_nextCopy = m_nextCopy == INT_MAX ? 0 : m_nextCopy + 1;
        tasks.append(task);
        copies.append(task.copy);
    }
    // The tasks are queued before the restart, so the worker finds them when it wakes.
    m_thread->enqueue(tasks);
    m_thread->restart();
    // Only the change into Copying emits stateChanged; enqueuing while already busy leaves the
    // timer's phase alone.
    if (m_state != QFileCopier::Copying) {
        m_state = QFileCopier::Copying;
        m_progressTimer.start(m_progressInterval);
        emit m_q->stateChanged(QFileCopier::Copying);
    }
    return copies;
}

void QFileCopierPrivate::setProgressInterval(int ms)
{
    // A negative interval is clamped to 0, and a 0 interval QTimer fires on each turn of the event
    // loop.
    ms = qMax(0, ms);
    if (ms == m_progressInterval)
        return;
    m_progressInterval = ms;
    // A running timer is restarted with the new interval; a stopped one only stores it for the
    // next start.
    if (m_progressTimer.isActive())
        m_progressTimer.start(ms);
    else
        m_progressTimer.setInterval(ms);
}

void QFileCopierPrivate::setAutoReset(bool on)
{
    m_autoReset = on;
    m_thread->setAutoReset(on);
}

void QFileCopierPrivate::onStarted(int id)
{
    emit m_q->started(id);
}

void QFileCopierPrivate::onFinished(int id, bool error)
{
    emit m_q->finished(id, error);
}

void QFileCopierPrivate::onThreadFinished()
{
    // A copy enqueued after the worker went idle keeps us busy.
    if (!m_thread->isIdle())
        return;
    // Only this field turns Idle here; the worker's own stateChanged reaches the caller through
    // its separate connection.
    m_state = QFileCopier::Idle;
    m_progressTimer.stop();
}
