/*
 * The worker thread that turns enqueued copy tasks into a tree of requests, copies them one after
 * another, and stops to ask the caller's thread how to handle an error. The caller's thread adds
 * tasks with enqueue and starts or wakes the worker with restart. It answers errors with skip,
 * retry, overwrite, rename, merge and their "all" forms, each of which sets a flag under the one
 * lock and wakes the condition errorStep sleeps on. run gathers every pending task into m_requests
 * before copying the queued top-level ids through processRequest, copyStaged, copyTo and copyFile.
 * The first error of each copy collects in m_copyErrors, and endCopy reports it once.
 */
#include "qfilecopierthread.h"

#include "copyblocks.h"
#include "copystaging.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QWriteLocker>

#include <climits>
#include <vector>

#include <sys/stat.h>

namespace {

// Same file by device and inode, so a hard link or a link to the source counts as the source.
bool sameFile(const QString& a, const QString& b)
{
    // An empty path never matches. A request gathered from a task without a destination has an
    // empty destination.
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa {};
    struct stat sb {};
    // If either stat fails, for example because the destination does not exist yet, the two paths
    // count as different files.
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Gives the name used in errorStep's log line; a value outside the switch logs as "?".
const char* errorName(QFileCopier::Error error)
{
    switch (error) {
    case QFileCopier::NoError: return "NoError";
    case QFileCopier::SourceNotExists: return "SourceNotExists";
    case QFileCopier::DestinationExists: return "DestinationExists";
    case QFileCopier::DestinationAndSourceEqual: return "DestinationAndSourceEqual";
    case QFileCopier::CannotCreateDestinationDirectory: return "CannotCreateDestinationDirectory";
    case QFileCopier::CannotOpenSourceFile: return "CannotOpenSourceFile";
    case QFileCopier::CannotOpenDestinationFile: return "CannotOpenDestinationFile";
    case QFileCopier::CannotRemoveDestinationFile: return "CannotRemoveDestinationFile";
    case QFileCopier::CannotCreateSymLink: return "CannotCreateSymLink";
    case QFileCopier::CannotReadSourceFile: return "CannotReadSourceFile";
    case QFileCopier::CannotWriteDestinationFile: return "CannotWriteDestinationFile";
    case QFileCopier::CannotRemoveSource: return "CannotRemoveSource";
    case QFileCopier::CannotRename: return "CannotRename";
    case QFileCopier::Canceled: return "Canceled";
    }
    return "?";
}

}  // namespace

using namespace copyblocks;

// The lock is recursive so a thread that holds it may take it again; waitLocked still relies on it
// being held only once when it waits.
QFileCopierThread::QFileCopierThread(QObject* parent)
    : QThread(parent), m_lock(QReadWriteLock::Recursive)
{
}

// The worker is released from whichever wait it is in: m_stop and m_cancelAll are set, m_waiting
// is cleared, and both conditions are woken, so run reaches its m_stop check once the queues are
// empty.
QFileCopierThread::~QFileCopierThread()
{
    {
        QWriteLocker locker(&m_lock);
        m_stop = true;
        m_tasks.clear();
        m_queue.clear();
        for (QFileCopierRequest& request : m_requests)
            request.canceled = true;
        m_cancelAll = true;
        m_waiting = false;
        m_answerWait.wakeAll();
        m_idleWait.wakeAll();
    }
    // The join happens after the lock scope ends because the worker must relock to reach its
    // break; joining while holding the lock would block both threads.
    wait();
}

// Tasks only pile up here; they are gathered after restart starts or wakes the worker.
void QFileCopierThread::enqueue(const QList<QFileCopierTask>& tasks)
{
    QWriteLocker locker(&m_lock);
    m_tasks.append(tasks);
}

void QFileCopierThread::restart()
{
    qDebug() << "QFileCopierThread::restart()";
    bool wasRunning = true;
    {
        QWriteLocker locker(&m_lock);
        wasRunning = isRunning();
        if (!wasRunning)
            start(QThread::InheritPriority);
        // The wake is given under the lock, and the worker checks m_tasks and sleeps while holding
        // it, so a wake cannot fall between its check and its wait.
        m_idleWait.wakeAll();
    }
    if (wasRunning)
        qDebug() << "QFileCopierThread::restart() isrunning TRUE";
    else
        qDebug() << "QFileCopierThread::restart() isrunning FALSE";
}

void QFileCopierThread::setAutoReset(bool on)
{
    QWriteLocker locker(&m_lock);
    m_autoReset = on;
}

void QFileCopierThread::setProgressWanted()
{
    QWriteLocker locker(&m_lock);
    m_progressWanted = true;
}

bool QFileCopierThread::isIdle() const
{
    QReadLocker locker(&m_lock);
    // This is still false after the queues drain and before run has switched m_state to Idle.
    return m_state == QFileCopier::Idle && m_tasks.isEmpty() && m_queue.isEmpty();
}

// ---- answers (caller's thread) ----

void QFileCopierThread::wakeAnswer()
{
    // The caller holds the write lock. Clearing m_waiting is what ends errorStep's wait loop, so a
    // spurious wake does not count as an answer, and an answer given before the worker sleeps is
    // kept.
    m_waiting = false;
    m_answerWait.wakeAll();
}

// Walks the tree depth first without recursion. For id 3 with children 4 and 5, where 4 has child
// 6, it flags 3, 5, 4, 6. childIds are filled only once a subtree is gathered, so during gathering
// only the request itself is reached; new children copy the parent's canceled and overwrite when
// created.
void QFileCopierThread::setSubtreeFlag(int id, bool QFileCopierRequest::*flag)
{
    QVector<int> pending{id};
    while (!pending.isEmpty()) {
        const int next = pending.takeLast();
        if (!validId(next))
            continue;
        m_requests[next].*flag = true;
        pending += m_requests[next].childIds;
    }
}

void QFileCopierThread::cancelAll()
{
    QWriteLocker locker(&m_lock);
    // Before the first enqueue there is nothing to cancel, and a flag left set would drop that enqueue.
    if (!isRunning() || m_stop)
        return;
    // What is waiting goes now; the flag stops what is in progress. A copy enqueued after this call
    // is not touched: the worker clears the flag before it gathers anything new.
    for (const QFileCopierTask& task : m_tasks)
        m_droppedCopies.append(task.copy);
    for (int id : m_queue)
        m_droppedCopies.append(m_requests.at(id).copy);
    m_tasks.clear();
    m_queue.clear();
    // Every request is flagged so that a file being copied stops at copyFile's next check and each
    // later child returns Canceled.
    for (QFileCopierRequest& request : m_requests)
        request.canceled = true;
    m_cancelAll = true;
    // A worker waiting on an answer wakes, and errorStep settles without asking because
    // m_cancelAll is set.
    wakeAnswer();
    m_idleWait.wakeAll();
}

void QFileCopierThread::cancel(int id)
{
    QWriteLocker locker(&m_lock);
    if (!validId(id))
        return;
    setSubtreeFlag(id, &QFileCopierRequest::canceled);
    // The worker is woken only if the request it asked about lies in the cancelled subtree.
    // Otherwise it keeps waiting for its own answer.
    if (waitingOnValidRequest() && m_requests[m_currentId].canceled)
        wakeAnswer();
}

void QFileCopierThread::skip()
{
    QWriteLocker locker(&m_lock);
    if (!waitingOnValidRequest())
        return;
    // A skip is a cancel of the current request. On the next try the test returns Canceled with ok
    // true, and errorStep keeps the original error as the copy's result.
    m_requests[m_currentId].canceled = true;
    wakeAnswer();
}

void QFileCopierThread::skipAll()
{
    QWriteLocker locker(&m_lock);
    if (!waitingOnValidRequest())
        return;
    m_requests[m_currentId].canceled = true;
    // errorStep turns this one-shot flag into an entry in m_skipAllErrors. Later requests that
    // fail with the same error are then settled without a question.
    m_skipAllOnce = true;
    wakeAnswer();
}

void QFileCopierThread::retry()
{
    QWriteLocker locker(&m_lock);
    if (!waitingOnValidRequest())
        return;
    // Only wakes the worker; errorStep returns false and the same request is tested or copied
    // again with fresh flags.
    wakeAnswer();
}

void QFileCopierThread::overwrite()
{
    QWriteLocker locker(&m_lock);
    if (!waitingOnValidRequest())
        return;
    // The whole gathered subtree of the current request is marked, so an existing folder and the
    // children under it are all replaced.
    setSubtreeFlag(m_currentId, &QFileCopierRequest::overwrite);
    wakeAnswer();
}

void QFileCopierThread::overwriteAll()
{
    QWriteLocker locker(&m_lock);
    if (!waitingOnValidRequest())
        return;
    // Stays set until reset, resetOverwrite, or the auto reset when the worker goes Idle.
    m_overwriteAll = true;
    wakeAnswer();
}

void QFileCopierThread::rename()
{
    QWriteLocker locker(&m_lock);
    if (!waitingOnValidRequest())
        return;
    // Read by testRequest and applyRename, which gives the destination a free numbered name.
    m_requests[m_currentId].rename = true;
    wakeAnswer();
}

void QFileCopierThread::renameAll()
{
    QWriteLocker locker(&m_lock);
    if (!waitingOnValidRequest())
        return;
    m_renameAll = true;
    wakeAnswer();
}

void QFileCopierThread::reset()
{
    // Only the sticky answers are cleared; m_skipAllOnce and the request list are left as they
    // are.
    QWriteLocker locker(&m_lock);
    m_skipAllErrors.clear();
    m_overwriteAll = false;
    m_renameAll = false;
    m_mergeAll = false;
}

void QFileCopierThread::resetSkip()
{
    QWriteLocker locker(&m_lock);
    m_skipAllErrors.clear();
}

void QFileCopierThread::resetOverwrite()
{
    QWriteLocker locker(&m_lock);
    m_overwriteAll = false;
}

void QFileCopierThread::merge()
{
    QWriteLocker locker(&m_lock);
    // A merge answer for a file is ignored, and the worker keeps waiting for another answer.
    if (!waitingOnValidRequest() || !m_requests[m_currentId].isDir)
        return;
    m_requests[m_currentId].merge = true;
    wakeAnswer();
}

void QFileCopierThread::mergeAll()
{
    QWriteLocker locker(&m_lock);
    if (!waitingOnValidRequest())
        return;
    // This is not limited to folders here; testRequest applies m_mergeAll to folder requests only.
    m_mergeAll = true;
    wakeAnswer();
}

// ---- worker ----

void QFileCopierThread::waitLocked(QWaitCondition& condition)
{
    // The lock is held exactly once here; a recursive hold would make the wait return at once.
    const bool waited = condition.wait(&m_lock);
    Q_ASSERT(waited);
    // Q_ASSERT is active only in debug builds; release builds log instead and go on.
    if (!waited)
        qCritical() << "QFileCopierThread: wait on a lock held more than once";
}

// The write lock is held for the whole loop except while working or emitting. The order of checks
// matters: a cancel is handled before anything else, every pending task is gathered before a
// queued request is copied, and m_stop ends the loop only once both are empty.
void QFileCopierThread::run()
{
    QWriteLocker locker(&m_lock);
    for (;;) {
        if (m_cancelAll) {
            m_cancelAll = false;
            // A request gathered while the cancel came in was queued after cancelAll emptied the queue.
            QList<int> dropped = m_droppedCopies;
            m_droppedCopies.clear();
            for (int id : m_queue)
                dropped.append(m_requests.at(id).copy);
            for (int copy : dropped)
                m_copyErrors.remove(copy);
            // Clearing the requests makes every id the caller holds invalid; validId then turns
            // late answers into no-ops.
            m_requests.clear();
            m_queue.clear();
            // The lock is released before emitting, so a directly connected slot can call back
            // into cancel, enqueue or restart.
            locker.unlock();
            for (int copy : dropped)
                emit copyEnded(copy, QFileCopier::Canceled);
            emit canceled();
            locker.relock();
            continue;
        }
        if (!m_tasks.isEmpty()) {
            const QFileCopierTask task = m_tasks.takeFirst();
            // stateChanged is emitted only on a change, so several tasks in a row give a single
            // Gathering.
            const bool changed = m_state != QFileCopier::Gathering;
            m_state = QFileCopier::Gathering;
            locker.unlock();
            if (changed)
                emit stateChanged(QFileCopier::Gathering);
            gather(task);
            locker.relock();
            continue;
        }
        if (!m_queue.isEmpty()) {
            const int id = m_queue.dequeue();
            // The copy number is read under the lock before the request is processed without it;
            // endCopy reports by this number.
            const int copy = m_requests.at(id).copy;
            const bool changed = m_state != QFileCopier::Copying;
            m_state = QFileCopier::Copying;
            locker.unlock();
            if (changed)
                emit stateChanged(QFileCopier::Copying);
            processRequest(id, true);
            // Every queued request is followed by exactly one copyEnded for its copy.
            endCopy(copy);
            locker.relock();
            continue;
        }
        if (m_stop)
            break;
        // Going Idle happens once per batch. done reports whether any request settled with an
        // error. Auto reset forgets sticky answers and all requests, so ids from this batch stop
        // being valid.
        if (m_state != QFileCopier::Idle) {
            m_state = QFileCopier::Idle;
            const bool hadError = m_hadError;
            m_hadError = false;
            if (m_autoReset) {
                m_skipAllOnce = false;
                m_overwriteAll = false;
                m_renameAll = false;
                m_mergeAll = false;
                m_skipAllErrors.clear();
                m_requests.clear();
            }
            locker.unlock();
            emit stateChanged(QFileCopier::Idle);
            emit done(hadError);
            locker.relock();
            continue;  // work may have arrived while the lock was released
        }
        // Sleeps until restart, cancelAll or the destructor wakes it; the loop then checks
        // everything again from the top.
        waitLocked(m_idleWait);
    }
}

QFileCopierRequest QFileCopierThread::requestCopy(int id) const
{
    QReadLocker locker(&m_lock);
    // Returns a snapshot by value, so the worker can read it without the lock while the caller's
    // thread keeps changing flags.
    return m_requests.at(id);
}

void QFileCopierThread::markHadError()
{
    QWriteLocker locker(&m_lock);
    m_hadError = true;
}

void QFileCopierThread::endCopy(int copy)
{
    QFileCopier::Error error = QFileCopier::NoError;
    {
        QWriteLocker locker(&m_lock);
        // take removes the entry, so a later copy with the same number starts with no recorded
        // error.
        error = m_copyErrors.take(copy);
    }
    emit copyEnded(copy, error);
}

void QFileCopierThread::gather(const QFileCopierTask& task)
{
    QFileCopierRequest request;
    request.type = task.type;
    request.flags = task.flags;
    request.copy = task.copy;
    // The source is made absolute and clean. If the destination is an existing folder, the
    // source's name is appended: source "/a/b.txt" with destination "/c" gives "/c/b.txt". A
    // destination that is not a folder is the new name.
    request.source = QDir::cleanPath(QFileInfo(task.source).absoluteFilePath());
    if (!task.destination.isEmpty()) {
        const QFileInfo destination(task.destination);
        const QString path = destination.isDir()
                                 ? destination.absoluteFilePath() + QLatin1Char('/') + QFileInfo(request.source).fileName()
                                 : destination.absoluteFilePath();
        request.destination = QDir::cleanPath(path);
    }
    const int id = gatherRequest(request, QStringList());
    // -1 means the top request was refused or cancelled during gathering, so nothing is queued;
    // endCopy reports the error errorStep recorded for this copy.
    if (id < 0) {
        endCopy(task.copy);  // refused before anything was copied
        return;
    }
    QWriteLocker locker(&m_lock);
    m_queue.enqueue(id);
}

// request and ancestors are taken by value, so each branch has its own list of canonical folder
// paths and siblings never see each other's.
int QFileCopierThread::gatherRequest(QFileCopierRequest request, QStringList ancestors)
{
    const QFileInfo info(request.source);
    const bool followLinks = request.flags & QFileCopier::FollowLinks;
    // A link to a folder counts as a folder only with FollowLinks; otherwise copyFile re-creates
    // it as a link.
    request.isDir = info.isDir() && (!info.isSymLink() || followLinks);
    if (request.isDir && followLinks) {
        // A followed link back into its own tree would be walked forever; it is re-created as a link.
        const QString canonical = info.canonicalFilePath();
        // Example: "/t/loop" links to "/t". While "/t" is walked, its canonical path is in
        // ancestors, so the link is not entered and copyFile makes a link for it.
        if (ancestors.contains(canonical))
            request.isDir = false;
        else
            ancestors.append(canonical);
    }
    request.size = request.isDir ? 0 : info.size();

    int id = -1;
    {
        QWriteLocker locker(&m_lock);
        // The id is the index the request is appended at. Ids stay dense and are not reused until
        // m_requests is cleared.
        id = m_requests.size();
        request.id = id;
        m_requests.append(request);
    }

    bool ok = true;
    QFileCopier::Error result = QFileCopier::NoError;
    // Each try re-reads the request, so an answer such as overwrite or rename given during the
    // wait is seen by the next test.
    do {
        result = testRequest(requestCopy(id), ok);
    } while (!errorStep(id, ok, result));
    // Canceled counts as well: a request cancelled while gathering is dropped, and the batch is
    // marked as having had an error.
    if (result != QFileCopier::NoError) {
        markHadError();
        return -1;  // dropped before its subtree was gathered
    }
    // Renaming happens after the test passes and before the children are made, so the children
    // build on the new name.
    applyRename(id);
    if (!request.isDir)
        return id;

    QStringList names;
    QDirIterator it(request.source, QDir::Dirs | QDir::Files | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
    }
    // Sorted so that children are gathered and copied in name order; QDirIterator promises no
    // order.
    names.sort();

    QVector<int> children;
    for (const QString& name : names) {
        // The parent is read again for each child because the caller's thread may have cancelled
        // it or asked for an overwrite in the meantime.
        const QFileCopierRequest parent = requestCopy(id);
        QFileCopierRequest child;
        child.type = parent.type;
        child.flags = parent.flags;
        child.source = parent.source + QLatin1Char('/') + name;
        child.destination = parent.destination + QLatin1Char('/') + name;
        child.canceled = parent.canceled;
        child.overwrite = parent.overwrite;
        child.copy = parent.copy;
        const int childId = gatherRequest(child, ancestors);
        // Refused children are left out of childIds, so copyTo never visits them.
        if (childId >= 0)
            children.append(childId);
    }
    QWriteLocker locker(&m_lock);
    // childIds are filled only after the whole subtree is gathered, so setSubtreeFlag reaches
    // these children only from this point on.
    m_requests[id].childIds = children;
    return id;
}

QFileCopier::Error QFileCopierThread::testRequest(const QFileCopierRequest& request, bool& ok) const
{
    // The shared flags are copied once under the read lock, and the checks below run without it.
    bool cancelAll = false;
    bool renameAll = false;
    bool overwriteAll = false;
    bool mergeAll = false;
    {
        QReadLocker locker(&m_lock);
        cancelAll = m_cancelAll || m_stop;
        renameAll = m_renameAll;
        overwriteAll = m_overwriteAll;
        mergeAll = m_mergeAll;
    }
    ok = true;
    if (request.canceled || cancelAll)
        return QFileCopier::Canceled;  // passed on as done
    if (!QFileInfo::exists(request.source)) {
        ok = false;
        return QFileCopier::SourceNotExists;
    }
    // With rename there is no conflict to report, because applyRename will pick a name that is
    // free.
    if (request.rename || renameAll)
        return QFileCopier::NoError;
    if (sameFile(request.source, request.destination)) {
        ok = false;
        return QFileCopier::DestinationAndSourceEqual;
    }
    // Merging only means something for folders; an existing file is never replaced without an overwrite.
    if (request.overwrite || overwriteAll || (request.flags & QFileCopier::Force)
        || (request.isDir && (request.merge || mergeAll)))
        return QFileCopier::NoError;
    // The destination is checked only after the overwrite, Force and merge cases; if
    // copystaging::taken reports it as taken, the caller is asked.
    if (copystaging::taken(request.destination)) {
        ok = false;
        return QFileCopier::DestinationExists;
    }
    return QFileCopier::NoError;
}

void QFileCopierThread::applyRename(int id)
{
    const QFileCopierRequest request = requestCopy(id);
    bool renameAll = false;
    {
        QReadLocker locker(&m_lock);
        renameAll = m_renameAll;
    }
    if (!(request.rename || renameAll) || !copystaging::taken(request.destination))
        return;
    const QFileInfo info(request.destination);
    // The lowest free number is put before the last suffix: "/d/report.tar.gz" tries
    // "/d/report.tar 1.gz", then "/d/report.tar 2.gz"; "/d/pics" tries "/d/pics 1".
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char(' ');
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString candidate;
    // If no number below INT_MAX is free, the loop ends on the last name it tried.
    for (int n = 1; n < INT_MAX; ++n) {
        candidate = stem + QString::number(n) + suffix;
        if (!copystaging::taken(candidate))
            break;
    }
    QWriteLocker locker(&m_lock);
    m_requests[id].destination = candidate;
}

void QFileCopierThread::processRequest(int id, bool topLevel)
{
    // The previous id is saved and restored because copyTo calls this method again for children.
    // When a child finishes, its parent is again the request answers apply to.
    int previous = -1;
    {
        QWriteLocker locker(&m_lock);
        previous = m_currentId;
        m_currentId = id;
    }
    // started and finished are emitted for every request, children included.
    emit started(id);
    bool ok = true;
    QFileCopier::Error result = QFileCopier::NoError;
    do {
        result = handleRequest(requestCopy(id), topLevel, ok);
    } while (!errorStep(id, ok, result));
    {
        QWriteLocker locker(&m_lock);
        if (result != QFileCopier::NoError)
            m_hadError = true;
        m_currentId = previous;
    }
    emit finished(id, result != QFileCopier::NoError);
}

QFileCopier::Error QFileCopierThread::handleRequest(const QFileCopierRequest& request, bool topLevel, bool& ok)
{
    bool cancelAll = false;
    bool overwriteAll = false;
    {
        QReadLocker locker(&m_lock);
        cancelAll = m_cancelAll || m_stop;
        overwriteAll = m_overwriteAll;
    }
    ok = true;
    if (request.canceled || cancelAll)
        return QFileCopier::Canceled;
    // Inside a staged copy, destinations are redirected into the hidden tree, so a removal or copy
    // there never touches the final path.
    const QString destination = target(request.destination);
    if ((request.overwrite || overwriteAll || (request.flags & QFileCopier::Force)) && copystaging::taken(destination)
        && !removeDestination(request)) {
        ok = false;
        return QFileCopier::CannotRemoveDestinationFile;
    }
    // Into a folder that is there already (a merge) the copy goes straight in.
    if (topLevel && !copystaging::taken(destination))
        return copyStaged(request, ok);
    return copyTo(request, destination, ok);
}

QFileCopier::Error QFileCopierThread::copyStaged(const QFileCopierRequest& request, bool& ok)
{
    const QString staging = copystaging::reserve(request.destination, request.isDir);
    if (staging.isEmpty()) {
        ok = false;
        return request.isDir ? QFileCopier::CannotCreateDestinationDirectory : QFileCopier::CannotOpenDestinationFile;
    }
    // While these are set, target() redirects every descendant's destination into the staging
    // path.
    m_stagedDestination = request.destination;
    m_stagingPath = staging;
    const QFileCopier::Error result = copyTo(request, staging, ok);
    m_stagedDestination.clear();
    m_stagingPath.clear();
    // A file that failed is gone already; a folder keeps what came whole, as it would have in place.
    if (!copystaging::taken(staging))
        return result;
    // place moves the hidden copy to its final name. A result of Taken means another entry
    // appeared there meanwhile.
    const copystaging::Placed placed = copystaging::place(staging, request.destination);
    if (placed == copystaging::Placed::Done)
        return result;
    // Only what this copy made goes: its own hidden file, link or tree.
    if (request.isDir)
        QDir(staging).removeRecursively();
    else
        QFile::remove(staging);
    ok = false;
    return placed == copystaging::Placed::Taken ? QFileCopier::DestinationExists : QFileCopier::CannotRename;
}

QFileCopier::Error QFileCopierThread::copyTo(const QFileCopierRequest& request, const QString& destination, bool& ok)
{
    if (!request.isDir)
        return copyFile(request, destination, ok);
    // mkpath also succeeds when the folder exists, which is what a merge needs.
    if (!QDir().mkpath(destination)) {
        ok = false;
        return QFileCopier::CannotCreateDestinationDirectory;
    }
    // Children report their own errors; the folder itself ends with NoError even if some children
    // failed.
    for (int child : request.childIds)
        processRequest(child, false);
    ok = true;
    return QFileCopier::NoError;
}

QString QFileCopierThread::target(const QString& destination) const
{
    if (m_stagedDestination.isEmpty())
        return destination;
    if (destination == m_stagedDestination)
        return m_stagingPath;
    if (destination.startsWith(m_stagedDestination + QLatin1Char('/')))
        return m_stagingPath + destination.mid(m_stagedDestination.size());
    return destination;
}

bool QFileCopierThread::removeDestination(const QFileCopierRequest& request) const
{
    const QString path = target(request.destination);
    const QFileInfo destination(path);
    if (destination.isSymLink())
        return QFile::remove(path);  // the link only, never what it points to
    if (sameFile(request.source, path))
        return false;
    if (destination.isDir()) {
        // Removing a folder that holds the source would destroy what is to be copied.
        const QString folder = destination.canonicalFilePath();
        const QString source = QFileInfo(request.source).canonicalFilePath();
        // A folder that is the source, or one of its ancestors, is never removed.
        if (source == folder || source.startsWith(folder + QLatin1Char('/')))
            return false;
        return QDir(path).removeRecursively();
    }
    return QFile::remove(path);
}

QFileCopier::Error QFileCopierThread::copyFile(const QFileCopierRequest& request, const QString& destination,
                                               bool& ok)
{
    // ok starts false, so every early failure below goes to errorStep and may be asked about.
    ok = false;
    const QFileInfo info(request.source);
    QString sourcePath = request.source;
    if (info.isSymLink()) {
        const QString linkTarget = info.symLinkTarget();
        // A link that is not followed, or that points at a folder, is re-created with the same
        // target text instead of being copied.
        if (!(request.flags & QFileCopier::FollowLinks) || QFileInfo(linkTarget).isDir()) {
            if (!QFile::link(linkTarget, destination))
                return QFileCopier::CannotCreateSymLink;
            ok = true;
            return QFileCopier::NoError;
        }
        sourcePath = linkTarget;
    }

    QFile in;
    if (!openSource(in, sourcePath))
        return QFileCopier::CannotOpenSourceFile;
    QFile out(destination);
    // NewOnly: only a file this copy created is ever written, so only that one is removed on failure.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return QFileCopier::CannotOpenDestinationFile;

    QFileCopier::Error result = QFileCopier::NoError;
    const int inFd = in.handle();
    const int outFd = out.handle();
    // Pipes and special files go through a buffer; regular files stay in the kernel where it can.
    const bool regularSource = isRegularFile(inFd);
    bool kernelCopy = regularSource && isRegularFile(outFd);
    std::vector<char> buffer;
    qint64 done = 0;
    // Each pass checks cancellation and a pending progress request under the lock, then copies one
    // block without it. A progress report is one-shot and has to be requested again with
    // setProgressWanted.
    for (;;) {
        bool report = false;
        {
            QWriteLocker locker(&m_lock);
            if (m_requests[request.id].canceled || m_cancelAll || m_stop) {
                result = QFileCopier::Canceled;
            } else if (m_progressWanted) {
                m_progressWanted = false;
                m_requests[request.id].doneSize = done;
                report = true;
            }
        }
        if (result != QFileCopier::NoError)
            break;
        if (report)
            emit progress(qulonglong(done), qulonglong(request.size));
        qint64 copied = 0;
        BlockResult block = BlockResult::KernelCopyUnsupported;
        if (kernelCopy) {
            block = kernelCopyBlock(inFd, outFd, copied);
            if (block == BlockResult::KernelCopyUnsupported && done > 0) {
                result = QFileCopier::CannotWriteDestinationFile;  // it worked before: not a matter of support
                break;
            }
        }
        // From here on the buffer path is used for the rest of the file; the buffer is allocated
        // once, at kBlockSize.
        if (block == BlockResult::KernelCopyUnsupported) {
            kernelCopy = false;
            if (buffer.empty())
                buffer.resize(size_t(kBlockSize));
            // A source that is not a regular file is waited on first. NotYet loops back, so a
            // cancel is seen between waits.
            const Readiness readiness = regularSource ? Readiness::Ready : waitReadable(inFd);
            if (readiness == Readiness::Ready)
                block = bufferCopyBlock(inFd, outFd, buffer, copied);
            else
                block = readiness == Readiness::NotYet ? BlockResult::NotReady : BlockResult::ReadFailed;
        }
        if (block == BlockResult::NotReady)
            continue;
        if (block == BlockResult::End)
            break;
        if (block == BlockResult::ReadFailed) {
            result = QFileCopier::CannotReadSourceFile;
            break;
        }
        if (block == BlockResult::WriteFailed) {
            result = QFileCopier::CannotWriteDestinationFile;
            break;
        }
        done += copied;
    }
    out.close();
    // Errors that only show at close, such as a failed final write, also fail the copy.
    if (result == QFileCopier::NoError && out.error() != QFileDevice::NoError)
        result = QFileCopier::CannotWriteDestinationFile;
    if (result != QFileCopier::NoError) {
        // No truncated file may stay behind for the folder watcher to publish.
        out.remove();
    }
    // A cancelled copy is settled, not retried.
    ok = result == QFileCopier::NoError || result == QFileCopier::Canceled;
    return result;
}

// Returns false after the caller has answered, so the request is tried again; returns true once it
// is settled. A failure is asked about only if the copy is interactive, nothing is stopping, and
// its error kind is not in the skip-all set.
bool QFileCopierThread::errorStep(int id, bool ok, QFileCopier::Error error)
{
    QWriteLocker locker(&m_lock);
    const QFileCopierRequest& request = m_requests.at(id);
    const bool interactive = !(request.flags & QFileCopier::NonInteractive);
    // During a stop or a cancel-all nothing is asked, and the failure is settled at once.
    if (!ok && interactive && !m_stop && !m_cancelAll) {
        if (!m_skipAllErrors.contains(error)) {
            const int previous = m_currentId;
            m_currentId = id;
            m_waiting = true;  // set before the signal, so an answer given at once is not lost
            locker.unlock();
            emit this->error(id, error, true);
            locker.relock();
            while (m_waiting && !m_stop)
                waitLocked(m_answerWait);
            m_waiting = false;
            m_currentId = previous;
            // Skipped here: the error that stopped the copy is the one it met, not the skip's Canceled.
            if (id < m_requests.size() && m_requests.at(id).canceled && !m_copyErrors.contains(m_requests.at(id).copy))
                m_copyErrors.insert(m_requests.at(id).copy, error);
            if (m_skipAllOnce) {
                m_skipAllOnce = false;
                m_skipAllErrors.insert(error);
            }
            return false;
        }
    }
    // A settled error is recorded only if the copy has none yet, is logged, and is emitted with
    // stopped false. Canceled takes this path too.
    if (error != QFileCopier::NoError) {
        const QString source = request.source;
        const QString destination = request.destination;
        if (!m_copyErrors.contains(request.copy))
            m_copyErrors.insert(request.copy, error);
        locker.unlock();
        qWarning().noquote() << "QFileCopierThread: copy of" << source << "to" << destination
                             << "failed:" << errorName(error);
        emit this->error(id, error, false);
    }
    return true;
}
