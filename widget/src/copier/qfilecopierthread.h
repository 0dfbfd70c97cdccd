#pragma once

#include "qfilecopier.h"

#include <QHash>
#include <QList>
#include <QQueue>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

// One source of an enqueued operation, before gathering.
struct QFileCopierTask
{
    int type = QFileCopier::CopyOperation;
    QString source;
    QString destination;
    int flags = 0;
    int copy = -1;  // the number copy() returned
};

// One file or folder after gathering; `id` is its index in the request list.
struct QFileCopierRequest
{
    int id = -1;
    int type = QFileCopier::CopyOperation;
    QString source;
    QString destination;
    int flags = 0;
    bool isDir = false;
    bool canceled = false;  // also set by skip
    bool rename = false;
    bool overwrite = false;
    bool merge = false;
    qint64 size = 0;
    qint64 doneSize = 0;
    QVector<int> childIds;
    int copy = -1;  // of the task it was gathered from, children included
};

// The copy worker. Every field is shared with the caller's thread under one lock; the worker never
// holds it while emitting, and holds it exactly once while it waits, so the wait really releases it.
class QFileCopierThread : public QThread
{
    Q_OBJECT

public:
    explicit QFileCopierThread(QObject* parent = nullptr);
    // Stops the worker (cancelling everything, waking any wait) and joins it.
    ~QFileCopierThread() override;

    void enqueue(const QList<QFileCopierTask>& tasks);
    // Starts the thread when it is not running yet and wakes it.
    void restart();

    void setAutoReset(bool on);
    // Asks for one progress report from the file being copied.
    void setProgressWanted();
    // No task, no queued request and the worker has reported Idle.
    bool isIdle() const;

    // Answers and cancellation; see QFileCopier.
    void cancelAll();
    void cancel(int id);
    void skip();
    void skipAll();
    void retry();
    void overwrite();
    void overwriteAll();
    void rename();
    void renameAll();
    void reset();
    void resetSkip();
    void resetOverwrite();
    void merge();
    void mergeAll();

Q_SIGNALS:
    void error(int id, QFileCopier::Error error, bool stopped);
    void stateChanged(QFileCopier::State state);
    void done(bool error);
    void started(int id);
    void progress(qulonglong progress, qulonglong size);
    void finished(int id, bool error);
    void canceled();
    void copyEnded(int copy, QFileCopier::Error error);

protected:
    void run() override;

private:
    // The caller of each of these holds no lock.
    void gather(const QFileCopierTask& task);
    int gatherRequest(QFileCopierRequest request, QStringList ancestors);
    QFileCopier::Error testRequest(const QFileCopierRequest& request, bool& ok) const;
    void applyRename(int id);
    // A top-level request is one the queue held; its copy is staged (see copystaging.h).
    void processRequest(int id, bool topLevel);
    QFileCopier::Error handleRequest(const QFileCopierRequest& request, bool topLevel, bool& ok);
    QFileCopier::Error copyStaged(const QFileCopierRequest& request, bool& ok);
    // A file's content, or a folder and then its children, to `destination`.
    QFileCopier::Error copyTo(const QFileCopierRequest& request, const QString& destination, bool& ok);
    QFileCopier::Error copyFile(const QFileCopierRequest& request, const QString& destination, bool& ok);
    bool removeDestination(const QFileCopierRequest& request) const;
    // Where a destination lies now: inside the hidden copy while its top-level request is staged.
    QString target(const QString& destination) const;
    // Returns true when the request is settled, false when it is to be tried again.
    bool errorStep(int id, bool ok, QFileCopier::Error error);
    QFileCopierRequest requestCopy(int id) const;
    void markHadError();
    // Reports the copy's end with the first error any of its requests settled with.
    void endCopy(int copy);

    // The caller holds the write lock.
    bool validId(int id) const { return id >= 0 && id < m_requests.size(); }
    bool waitingOnValidRequest() const { return m_waiting && validId(m_currentId); }
    void wakeAnswer();
    void setSubtreeFlag(int id, bool QFileCopierRequest::*flag);
    void waitLocked(QWaitCondition& condition);

    mutable QReadWriteLock m_lock;
    QList<QFileCopierTask> m_tasks;
    QVector<QFileCopierRequest> m_requests;
    QQueue<int> m_queue;
    int m_currentId = -1;
    bool m_waiting = false;
    bool m_skipAllOnce = false;
    bool m_overwriteAll = false;
    bool m_renameAll = false;
    bool m_mergeAll = false;
    QSet<int> m_skipAllErrors;
    // Copy number -> the first error one of its requests settled with.
    QHash<int, QFileCopier::Error> m_copyErrors;
    // Copies dropped by cancelAll before the worker reached them; the worker reports them.
    QList<int> m_droppedCopies;
    bool m_stop = false;
    bool m_cancelAll = false;
    bool m_hadError = false;
    bool m_progressWanted = false;
    bool m_autoReset = true;
    QFileCopier::State m_state = QFileCopier::Idle;
    QWaitCondition m_idleWait;
    QWaitCondition m_answerWait;
    // The worker's own, outside the lock: the destination of the top-level copy being staged, and the
    // hidden name it is made under.
    QString m_stagedDestination;
    QString m_stagingPath;
};
