/*
 * Drives QFileCopier end to end through Qt Test. Each test slot builds a fresh scratch folder,
 * queues copies, and then checks the copier's signals, the resulting destination tree and
 * sometimes the timing. A Recorder subscribes to the copier's signals and logs them in arrival
 * order. It answers each stopping error from a scripted list after 50 ms, calling the copier's
 * answer slots by name, and flags any signal that arrives while the worker should be waiting.
 * listTree flattens a folder into sorted strings, so a whole tree can be checked with one
 * QCOMPARE. Named pipes fed or stalled by helper threads hold copies part way, so cancellation,
 * hidden-name staging and progress pacing can be watched.
 */
#include "qfilecopier.h"
#include "testenv.h"
#include "testfiles.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <vector>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testfiles;

// Turns an error value into its enumerator name through Qt's meta-enum, so logs read
// "DestinationExists" rather than a number.
QString errorName(QFileCopier::Error error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QFileCopier::Error>().valueToKey(error));
}

// Gives the "Copying", "Gathering" and "Idle" names that the expected logs spell out.
QString stateName(QFileCopier::State state)
{
    return QString::fromLatin1(QMetaEnum::fromType<QFileCopier::State>().valueToKey(state));
}

// Every entry under `root`, sorted: "dir/", "file=content", "link->target".
QStringList listTree(const QString& root)
{
    QStringList entries;
    // Hidden and System are included so dot-files and symlinks are listed too. NoDotAndDotDot
    // keeps "." and ".." out, and Subdirectories makes the walk recursive.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Paths are made relative to root, so trees in different places compare equal:
        // root/sub/b.bin becomes "sub/b.bin".
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        // The link test comes first because QFileInfo's isDir and the file read follow links.
        // Without it, a link would be listed by its target's kind and content rather than as
        // "name->target".
        if (info.isSymLink())
            entries << relative + QStringLiteral("->") + info.symLinkTarget();
        else if (info.isDir())
            entries << relative + QLatin1Char('/');
        else
            entries << relative + QLatin1Char('=') + QString::fromLatin1(readFile(info.filePath()));
    }
    // Sorting removes the dependence on the order in which the file system returns entries.
    entries.sort();
    return entries;
}

// Records the copier's signals in arrival order and answers each stop from a script. Answers are
// given 50 ms after the stop, and each checks that nothing arrived meanwhile: a worker that did not
// really wait would have reported again.
class Recorder : public QObject
{
public:
    // Every handler uses this Recorder as its context, so the connections end when the Recorder is
    // destroyed, even if the copier lives on.
    explicit Recorder(QFileCopier& copier) : m_copier(copier)
    {
        connect(&copier, &QFileCopier::stateChanged, this,
                [this](QFileCopier::State state) { log << QStringLiteral("state:") + stateName(state); });
        connect(&copier, &QFileCopier::error, this, [this](int id, QFileCopier::Error error, bool stopped) {
            // Only errors flagged as stopping get ":stop" appended. Only those consume an answer
            // from the script; other errors are just logged.
            log << QStringLiteral("error:%1:%2%3").arg(id).arg(errorName(error)).arg(stopped ? ":stop" : "");
            if (stopped)
                onStop(id);
        });
        connect(&copier, &QFileCopier::started, this, [this](int id) {
            log << QStringLiteral("started:%1").arg(id);
            // The ids are kept so a test can cancel the request that is actually running.
            startedIds << id;
        });
        connect(&copier, &QFileCopier::finished, this, [this](int id, bool error) {
            log << QStringLiteral("finished:%1:%2").arg(id).arg(error ? "err" : "ok");
        });
        connect(&copier, &QFileCopier::done, this, [this](bool error) {
            log << QStringLiteral("done:%1").arg(error ? "err" : "ok");
            // The count is cumulative over the copier's life, so a test that queues a second batch
            // waits for 2, not 1.
            ++doneCount;
        });
        connect(&copier, &QFileCopier::canceled, this, [this] { log << QStringLiteral("canceled"); });
        // Only the amount done is kept; tests check that it never decreases and never passes the
        // source size.
        connect(&copier, &QFileCopier::progress, this,
                [this](qulonglong done, qulonglong) { progressValues << done; });
        // Apart from the log, whose order the tests compare with the designed one.
        connect(&copier, &QFileCopier::copyEnded, this, [this](int copy, QFileCopier::Error error) {
            // Each ending is logged as copy number and error, e.g. "1:NoError".
            endings << QStringLiteral("%1:%2").arg(copy).arg(errorName(error));
        });
    }

    // Runs the event loop until the n-th done has arrived or 20 s have passed. It returns false on
    // timeout, which the callers turn into a failure with QVERIFY.
    bool waitDone(int count = 1) { return QTest::qWaitFor([&] { return doneCount >= count; }, 20000); }

    // Log entries that start with `prefix`.
    QStringList only(const QString& prefix) const
    {
        // Keeps the arrival order of the matching entries, e.g. only("error:") drops the state,
        // started, finished and done entries.
        QStringList out;
        for (const QString& entry : log)
            if (entry.startsWith(prefix))
                out << entry;
        return out;
    }

    // Each entry answers one stop; "a+b" gives a, then b 50 ms later (for answers that must be ignored).
    QStringList answers;
    // Runs just before a "retry" answer is sent, so a test can change the file system and let the
    // retried step succeed.
    std::function<void()> beforeRetry;
    QStringList log;
    QList<int> startedIds;
    QList<qulonglong> progressValues;
    // "copy number:error" of each copyEnded.
    QStringList endings;
    // Incremented per done signal; waitDone compares against it.
    int doneCount = 0;
    // Counts stops that found the script empty. Such stops are still answered with skip, so the
    // copier cannot wait forever.
    int unexpectedStops = 0;
    // Cleared if anything was logged between a stop and an answer to it, i.e. the worker went on
    // without waiting.
    bool quietWhileWaiting = true;

private:
    // Takes the next scripted answer. An empty script falls back to "skip" and records the stop as
    // unexpected.
    void onStop(int id)
    {
        QStringList steps = QStringList{QStringLiteral("skip")};
        if (answers.isEmpty())
            ++unexpectedStops;
        else
            steps = answers.takeFirst().split(QLatin1Char('+'));
        // The current log size is captured now so the delayed answer can tell whether anything was
        // logged in the 50 ms gap.
        scheduleSteps(id, steps, log.size());
    }

    // Sends one step per 50 ms timer and re-captures the log size after each step. For example,
    // "merge+skip" sends merge at 50 ms; if the log stayed unchanged, because merge was ignored,
    // it sends skip 50 ms later.
    void scheduleSteps(int id, QStringList steps, int logSize)
    {
        // The lambda is mutable because takeFirst shrinks its own captured copy of steps.
        QTimer::singleShot(50, this, [this, id, steps, logSize]() mutable {
            if (log.size() != logSize)
                quietWhileWaiting = false;
            answer(steps.takeFirst(), id);
            if (!steps.isEmpty())
                scheduleSteps(id, steps, log.size());
        });
    }

    // "cancel" needs the request id, so it goes through cancel(id). Every other name is called as
    // a slot on the copier, with DirectConnection so it runs right away on this thread.
    void answer(const QString& name, int id)
    {
        // The file system change happens before retry is sent, so it is already in place when the
        // worker resumes.
        if (name == QLatin1String("retry") && beforeRetry)
            beforeRetry();
        if (name == QLatin1String("cancel"))
            m_copier.cancel(id);
        else
            QMetaObject::invokeMethod(&m_copier, name.toLatin1().constData(), Qt::DirectConnection);
    }

    // Held by reference; the Recorder does not own the copier.
    QFileCopier& m_copier;
};

// A wait on a lock held more than once returns at once; Qt and the worker both say so.
std::atomic<int> g_failedWaits{0};
// Remembered so every message still reaches the previous handler, and so it can be reinstalled at
// the end of the run.
QtMessageHandler g_previousHandler = nullptr;

// Counts any message that mentions QWaitCondition or "held more than once", then forwards it. The
// counter is atomic because the messages may come from the copier's worker thread.
void countFailedWaits(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("QWaitCondition")) || message.contains(QLatin1String("held more than once")))
        ++g_failedWaits;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Expected log of one successful non-interactive file copy: Copying when copy() is called,
// Gathering while the request is examined, Copying again, then started and finished for request 0,
// Idle, and done.
const QStringList kOrderOk{"state:Copying", "state:Gathering", "state:Copying", "started:0", "finished:0:ok",
                           "state:Idle", "done:ok"};

}  // namespace

// Each slot ending in _data defines the rows its partner slot runs with, and every row gets its
// own folder through caseDir.
class TestQFileCopier : public QObject
{
    Q_OBJECT

private:
    // A single temporary folder serves the whole run and is removed with the test object; the case
    // folders pile up inside it.
    QTemporaryDir m_tmp;
    int m_case = 0;

    // A fresh folder per test row.
    QString caseDir()
    {
        // The pre-increment gives case1, case2 and so on, so no row ever sees another row's
        // leftovers.
        const QString dir = m_tmp.path() + QStringLiteral("/case%1").arg(++m_case);
        QDir().mkpath(dir);
        return dir;
    }

private Q_SLOTS:
    // Installed before any copier exists, so warnings from every test are counted.
    void initTestCase() { g_previousHandler = qInstallMessageHandler(countFailedWaits); }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previousHandler);
        // Fails the run if any test produced a wait on a lock held more than once, even when that
        // test itself passed.
        QCOMPARE(g_failedWaits.load(), 0);
    }

    void copiesAFileWithTheSignalsInOrder_data()
    {
        QTest::addColumn<bool>("intoFolder");
        QTest::newRow("to a new path") << false;
        QTest::newRow("into an existing folder") << true;
    }

    void copiesAFileWithTheSignalsInOrder()
    {
        QFETCH(bool, intoFolder);
        const QString dir = caseDir();
        QVERIFY(writeFile(dir + "/src/a.txt", "hello"));
        QDir().mkpath(dir + "/dst");
        QFileCopier copier;
        // QMetaType::type finds these names only when the types are registered, which queued
        // signals carrying them need.
        QVERIFY(QMetaType::type("QFileCopier::Error") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QFileCopier::State") != QMetaType::UnknownType);
        Recorder rec(copier);
        // Into an existing folder, the file keeps its name (dst/a.txt); to a new path, it takes
        // the given name (dst/b.txt).
        copier.copy(dir + "/src/a.txt", intoFolder ? dir + "/dst" : dir + "/dst/b.txt", QFileCopier::NonInteractive);
        // The state is already Copying when copy() returns, before the event loop runs once.
        QCOMPARE(copier.state(), QFileCopier::Copying);
        QVERIFY(rec.waitDone());
        QCOMPARE(rec.log, kOrderOk);
        QCOMPARE(copier.state(), QFileCopier::Idle);
        QCOMPARE(listTree(dir + "/dst"), QStringList{intoFolder ? "a.txt=hello" : "b.txt=hello"});
    }

    // Sizes around the block size, through the kernel (regular files) and through the buffer (a pipe):
    // every byte arrives, progress only grows and never passes the size.
    void copiesEveryByteAcrossBlocks_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("throughPipe");
        // The sizes are empty, one byte, one byte below 1 MiB, exactly 1 MiB, and 3 MiB plus 123
        // bytes. Each size is run both from a regular file and from a named pipe, whose size
        // cannot be known in advance.
        for (const qint64 size : {qint64(0), qint64(1), qint64(1 << 20) - 1, qint64(1 << 20), qint64(3 << 20) + 123}) {
            QTest::addRow("%lld bytes, file", size) << size << false;
            QTest::addRow("%lld bytes, pipe", size) << size << true;
        }
    }
    void copiesEveryByteAcrossBlocks()
    {
        QFETCH(qint64, size);
        QFETCH(bool, throughPipe);
        const QString dir = caseDir();
        // The size fits in an int, so the cast loses nothing.
        QByteArray content(int(size), Qt::Uninitialized);
        quint32 seed = 12345;
        for (char& c : content) {
            // A linear congruential step; taking the top byte of each state fills the content with
            // varied bytes. A block written at the wrong offset therefore shows up, and the same
            // seed rebuilds the same data on every run.
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 24);
        }
        QString source = dir + "/src.bin";
        std::thread writer;
        if (throughPipe) {
            source = dir + "/pipe";
            QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
            // Opening a pipe for writing blocks until a reader opens it, so the write must run on
            // its own thread, or the test would block before copy() is called.
            writer = std::thread([&] {
                QFile pipe(source);
                if (pipe.open(QIODevice::WriteOnly))
                    pipe.write(content);
            });
        } else {
            QVERIFY(writeFile(source, content));
        }
        QFileCopier copier;
        copier.setProgressInterval(1);
        Recorder rec(copier);
        copier.copy(source, dir + "/out.bin", QFileCopier::NonInteractive);
        const bool done = rec.waitDone();
        // The writer is joined before any QVERIFY can return, because a std::thread still joinable
        // at destruction terminates the program.
        if (writer.joinable())
            writer.join();
        QVERIFY(done);
        QCOMPARE(rec.only("error:"), QStringList());
        QVERIFY(readFile(dir + "/out.bin") == content);
        // Progress must never go down from one report to the next.
        for (int i = 1; i < rec.progressValues.size(); ++i)
            QVERIFY(rec.progressValues[i] >= rec.progressValues[i - 1]);
        // A zero-byte copy may report no progress at all, so the bound is checked only when there
        // is something to check.
        if (!rec.progressValues.isEmpty())
            QVERIFY(rec.progressValues.last() <= qulonglong(size));
    }

    void copiesAFolderTree_data()
    {
        QTest::addColumn<int>("flags");
        QTest::newRow("links re-created") << int(QFileCopier::NonInteractive);
        QTest::newRow("links followed") << int(QFileCopier::NonInteractive | QFileCopier::FollowLinks);
    }

    void copiesAFolderTree()
    {
        QFETCH(int, flags);
        const QString dir = caseDir();
        const QString tree = dir + "/src/tree";
        QByteArray binary;
        // A 10000-byte repeating pattern (0 to 250), long enough to show whether a binary file
        // arrives unchanged.
        for (int i = 0; i < 10000; ++i)
            binary.append(char(i % 251));
        QVERIFY(writeFile(tree + "/a.txt", "A"));
        QVERIFY(writeFile(tree + "/.hidden", "H"));
        QVERIFY(writeFile(tree + "/sub/b.bin", binary));
        QVERIFY(writeFile(tree + "/sub/deeper/c.txt", "C"));
        QVERIFY(QDir().mkpath(tree + "/empty"));
        // link.txt gets the absolute path of a.txt as its target. When links are re-created, the
        // copy keeps that same target, so the source listing is also the expected one.
        QVERIFY(QFile::link(tree + "/a.txt", tree + "/link.txt"));
        QDir().mkpath(dir + "/dst");

        QFileCopier copier;
        Recorder rec(copier);
        copier.copy(tree, dir + "/dst", flags);
        QVERIFY(rec.waitDone());

        QStringList expected = listTree(tree);
        // With FollowLinks, the link arrives as a plain file holding a.txt's content.
        if (flags & QFileCopier::FollowLinks)
            expected.replaceInStrings(QRegularExpression("^link\\.txt->.*$"), "link.txt=A");
        QCOMPARE(listTree(dir + "/dst/tree"), expected);
        // The folder itself plus a.txt, .hidden, sub, sub/b.bin, sub/deeper, sub/deeper/c.txt,
        // empty and link.txt.
        QCOMPARE(rec.only("finished:").size(), 9);  // the folder and its eight entries
        QVERIFY(rec.only("error:").isEmpty());
        QCOMPARE(rec.log.last(), QStringLiteral("done:ok"));
    }

    void refusesToCopyOntoItself_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("same path") << "same";
        QTest::newRow("its own folder") << "folder";
        QTest::newRow("a hard link of it") << "hardlink";
        QTest::newRow("a link to it") << "symlink";
    }

    void refusesToCopyOntoItself()
    {
        QFETCH(QString, kind);
        const QString dir = caseDir();
        const QString source = dir + "/f.txt";
        QVERIFY(writeFile(source, "keep me"));
        QString destination = source;
        // Each kind reaches the same file another way: the containing folder (the file would land
        // on itself), a hard link (same file under another name) or a symlink pointing at it. The
        // assignments inside the calls also set destination.
        if (kind == "folder")
            destination = dir;
        else if (kind == "hardlink")
            QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(destination = dir + "/h.txt").constData()), 0);
        else if (kind == "symlink")
            QVERIFY(QFile::link(source, destination = dir + "/s.txt"));

        QFileCopier copier;
        Recorder rec(copier);
        copier.copy(source, destination, QFileCopier::NonInteractive);
        QVERIFY(rec.waitDone());
        // The refusal is a single error for request 0, reported before anything is started.
        QCOMPARE(rec.only("error:"), QStringList{"error:0:DestinationAndSourceEqual"});
        QVERIFY(rec.only("started:").isEmpty());
        QCOMPARE(rec.log.last(), QStringLiteral("done:err"));
        // The source must still hold its content after the refused copy.
        QCOMPARE(readFile(source), QByteArray("keep me"));
    }

    void existingFileAnswers_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("log");
        // Every row begins with the stop on the existing report.txt; the rows differ only in what
        // follows the answer.
        const QStringList asked{"state:Copying", "state:Gathering", "error:0:DestinationExists:stop"};
        const QStringList copied = asked + QStringList{"state:Copying", "started:0", "finished:0:ok", "state:Idle", "done:ok"};
        // Skip and cancel drop the request with a Canceled error that does not stop, and the batch
        // ends with an error.
        const QStringList dropped = asked + QStringList{"error:0:Canceled", "state:Idle", "done:err"};
        const QStringList oldOnly{"report.txt=old"};
        QTest::newRow("skip") << QStringList{"skip"} << oldOnly << dropped;
        QTest::newRow("skipAll") << QStringList{"skipAll"} << oldOnly << dropped;
        // beforeRetry moves the old file away first, so the retried copy meets a free name and the
        // copy goes through.
        QTest::newRow("retry after the user moved it away") << QStringList{"retry"} << QStringList{"report.txt=new"} << copied;
        QTest::newRow("overwrite") << QStringList{"overwrite"} << QStringList{"report.txt=new"} << copied;
        QTest::newRow("overwriteAll") << QStringList{"overwriteAll"} << QStringList{"report.txt=new"} << copied;
        QTest::newRow("rename") << QStringList{"rename"} << QStringList{"report 1.txt=new", "report.txt=old"} << copied;
        QTest::newRow("renameAll") << QStringList{"renameAll"} << QStringList{"report 1.txt=new", "report.txt=old"} << copied;
        QTest::newRow("cancel") << QStringList{"cancel"} << oldOnly << dropped;
        // Only cancelAll adds the canceled signal, between the Canceled error and Idle.
        QTest::newRow("cancelAll") << QStringList{"cancelAll"} << oldOnly
                                   << asked + QStringList{"error:0:Canceled", "canceled", "state:Idle", "done:err"};
        // Merge applies only to folders. The worker ignores it and keeps waiting, so the skip sent
        // 50 ms later is what ends the request.
        QTest::newRow("merge is for folders, then skip") << QStringList{"merge+skip"} << oldOnly << dropped;
    }

    void existingFileAnswers()
    {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, log);
        const QString dir = caseDir();
        QVERIFY(writeFile(dir + "/src/report.txt", "new"));
        QVERIFY(writeFile(dir + "/dst/report.txt", "old"));

        QFileCopier copier;
        Recorder rec(copier);
        rec.answers = answers;
        // Moves the old destination file to dir/moved.txt, outside dst, so only the retried copy
        // is listed afterwards.
        rec.beforeRetry = [&] { QFile::rename(dir + "/dst/report.txt", dir + "/moved.txt"); };
        // Flags 0 make the copy interactive, so the clash stops and waits for an answer.
        copier.copy(dir + "/src/report.txt", dir + "/dst", 0);
        QVERIFY(rec.waitDone());
        QCOMPARE(rec.log, log);
        // The worker must not have reported anything between the stop and the answer, or between
        // an ignored answer and the next one.
        QVERIFY(rec.quietWhileWaiting);
        QCOMPARE(rec.unexpectedStops, 0);
        QCOMPARE(listTree(dir + "/dst"), tree);
    }

    void existingFolderAnswers_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<bool>("doneError");
        const QStringList untouched{"dir/", "dir/a.txt=old a", "dir/c.txt=old c"};
        // Merge fills the existing folder: the clash on a.txt asks again and is overwritten, c.txt
        // stays, and sub is added.
        QTest::newRow("merge, then overwrite the clashing file")
            << QStringList{"merge", "overwrite"}
            << QStringList{"dir/", "dir/a.txt=new a", "dir/c.txt=old c", "dir/sub/", "dir/sub/b.txt=new b"} << false;
        // Skipping the clashing a.txt keeps the old one and makes the batch end with an error.
        QTest::newRow("mergeAll, then skip the clashing file")
            << QStringList{"mergeAll", "skip"}
            << QStringList{"dir/", "dir/a.txt=old a", "dir/c.txt=old c", "dir/sub/", "dir/sub/b.txt=new b"} << true;
        // Overwrite on a folder replaces it completely, so old c.txt is gone.
        QTest::newRow("overwrite replaces the whole folder")
            << QStringList{"overwrite"} << QStringList{"dir/", "dir/a.txt=new a", "dir/sub/", "dir/sub/b.txt=new b"}
            << false;
        // The copy goes to "dir 1" beside the untouched original.
        QTest::newRow("rename") << QStringList{"rename"}
                                << QStringList{"dir 1/", "dir 1/a.txt=new a", "dir 1/sub/", "dir 1/sub/b.txt=new b"} + untouched
                                << false;
        QTest::newRow("skip") << QStringList{"skip"} << untouched << true;
    }

    void existingFolderAnswers()
    {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, tree);
        QFETCH(bool, doneError);
        const QString dir = caseDir();
        QVERIFY(writeFile(dir + "/src/dir/a.txt", "new a"));
        QVERIFY(writeFile(dir + "/src/dir/sub/b.txt", "new b"));
        QVERIFY(writeFile(dir + "/dst/dir/a.txt", "old a"));
        QVERIFY(writeFile(dir + "/dst/dir/c.txt", "old c"));

        QFileCopier copier;
        Recorder rec(copier);
        rec.answers = answers;
        copier.copy(dir + "/src/dir", dir + "/dst", 0);
        QVERIFY(rec.waitDone());
        QCOMPARE(listTree(dir + "/dst"), tree);
        // Every scripted answer must have been used, so the folder rows also prove that a second
        // question was asked.
        QVERIFY(rec.answers.isEmpty());
        QCOMPARE(rec.unexpectedStops, 0);
        QVERIFY(rec.quietWhileWaiting);
        QCOMPARE(rec.log.last(), doneError ? QStringLiteral("done:err") : QStringLiteral("done:ok"));
    }

    void renamePicksTheFirstFreeNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("ontoItself");
        // Numbering starts at 1 and takes the first free number: with "report 1" taken the copy
        // gets 2, and with only 2 taken it gets 1.
        QTest::newRow("numbered names taken") << "report.txt" << QStringList{"report.txt", "report 1.txt"} << "report 2.txt" << false;
        QTest::newRow("a gap is reused") << "report.txt" << QStringList{"report.txt", "report 2.txt"} << "report 1.txt" << false;
        QTest::newRow("no suffix") << "README" << QStringList{"README"} << "README 1" << false;
        // The number goes before the last suffix only, giving "a.tar 1.gz".
        QTest::newRow("only the last suffix moves") << "a.tar.gz" << QStringList{"a.tar.gz"} << "a.tar 1.gz" << false;
        // The source already lies in dst, so renaming makes a numbered duplicate of it beside the
        // original.
        QTest::newRow("a copy onto itself") << "report.txt" << QStringList{"report.txt"} << "report 1.txt" << true;
    }

    void renamePicksTheFirstFreeNumber()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QFETCH(bool, ontoItself);
        const QString dir = caseDir();
        for (const QString& taken : existing)
            QVERIFY(writeFile(dir + "/dst/" + taken, "old " + taken.toUtf8()));
        // In the onto-itself row, the source is the existing file whose content is "old
        // report.txt".
        const QString source = ontoItself ? dir + "/dst/" + name : dir + "/src/" + name;
        if (!ontoItself)
            QVERIFY(writeFile(source, "new"));

        QFileCopier copier;
        Recorder rec(copier);
        rec.answers = QStringList{"rename"};
        copier.copy(source, dir + "/dst", 0);
        QVERIFY(rec.waitDone());
        QCOMPARE(rec.unexpectedStops, 0);
        QCOMPARE(readFile(dir + "/dst/" + expected), ontoItself ? QByteArray("old " + name.toUtf8()) : QByteArray("new"));
        for (const QString& taken : existing)
            QCOMPARE(readFile(dir + "/dst/" + taken), QByteArray("old " + taken.toUtf8()));
        // Exactly one new entry beside the untouched existing ones.
        QCOMPARE(listTree(dir + "/dst").size(), existing.size() + 1);
    }

    void skipAllCoversLaterFailuresOfTheSameKind_data()
    {
        QTest::addColumn<bool>("autoReset");
        QTest::newRow("auto-reset") << true;
        QTest::newRow("resetSkip") << false;
    }

    // The first copy stops for an answer that only the event loop can deliver. The three requests
    // therefore join one batch with ids 0 to 2. skipAll on a's clash also silently skips b's
    // clash, while the missing source is a different failure and still asks.
    void skipAllCoversLaterFailuresOfTheSameKind()
    {
        QFETCH(bool, autoReset);
        const QString dir = caseDir();
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QVERIFY(writeFile(dir + "/src/" + name, "new"));
            QVERIFY(writeFile(dir + "/dst/" + name, "old"));
        }
        QFileCopier copier;
        copier.setAutoReset(autoReset);
        Recorder rec(copier);
        rec.answers = QStringList{"skipAll", "skip"};
        copier.copy(dir + "/src/a.txt", dir + "/dst", 0);
        copier.copy(dir + "/src/b.txt", dir + "/dst", 0);
        copier.copy(dir + "/src/missing.txt", dir + "/dst", 0);
        QVERIFY(rec.waitDone());
        // A different failure still asks.
        QCOMPARE(rec.only("error:"), (QStringList{"error:0:DestinationExists:stop", "error:0:Canceled",
                                                  "error:1:DestinationExists", "error:2:SourceNotExists:stop",
                                                  "error:2:Canceled"}));
        // The log is cleared but doneCount is not, so the next waits count 2 and 3.
        rec.log.clear();
        rec.answers = QStringList{"skip"};
        if (autoReset) {
            // With autoReset, skipAll was dropped when the batch ended and the ids started over,
            // so c's clash asks again as request 0.
            copier.copy(dir + "/src/c.txt", dir + "/dst", 0);
            QVERIFY(rec.waitDone(2));
            QCOMPARE(rec.only("error:"), (QStringList{"error:0:DestinationExists:stop", "error:0:Canceled"}));
        } else {
            // Without autoReset, skipAll still holds and the ids keep counting, so c is request 3
            // and is skipped without asking.
            copier.copy(dir + "/src/c.txt", dir + "/dst", 0);
            QVERIFY(rec.waitDone(2));
            QCOMPARE(rec.only("error:"), QStringList{"error:3:DestinationExists"});
            // resetSkip drops skipAll, so the next clash (request 4) asks again and takes the
            // waiting "skip".
            copier.resetSkip();
            copier.copy(dir + "/src/c.txt", dir + "/dst", 0);
            QVERIFY(rec.waitDone(3));
            QCOMPARE(rec.only("error:"), (QStringList{"error:3:DestinationExists", "error:4:DestinationExists:stop",
                                                      "error:4:Canceled"}));
        }
        QCOMPARE(rec.unexpectedStops, 0);
        // Every answer in both branches left the old files in place.
        QCOMPARE(listTree(dir + "/dst"), (QStringList{"a.txt=old", "b.txt=old", "c.txt=old"}));
    }

    void answersForAllLastUntilReset_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("resetBy");
        QTest::addColumn<QStringList>("tree");
        // After the reset, c's clash asks and gets "skip", so c stays old while a and b took the
        // for-all answer.
        const QStringList overwritten{"a.txt=new", "b.txt=new", "c.txt=old"};
        const QStringList renamed{"a 1.txt=new", "a.txt=old", "b 1.txt=new", "b.txt=old", "c.txt=old"};
        QTest::newRow("overwriteAll, resetOverwrite") << "overwriteAll" << "resetOverwrite" << overwritten;
        QTest::newRow("overwriteAll, reset") << "overwriteAll" << "reset" << overwritten;
        QTest::newRow("overwriteAll, idle") << "overwriteAll" << "idle" << overwritten;
        // Without autoReset and without a reset call, overwriteAll still holds for c, which is
        // replaced without asking.
        QTest::newRow("overwriteAll, not reset") << "overwriteAll" << "none"
                                                 << QStringList{"a.txt=new", "b.txt=new", "c.txt=new"};
        QTest::newRow("renameAll, reset") << "renameAll" << "reset" << renamed;
        QTest::newRow("renameAll, idle") << "renameAll" << "idle" << renamed;
    }

    void answersForAllLastUntilReset()
    {
        QFETCH(QString, answer);
        QFETCH(QString, resetBy);
        QFETCH(QStringList, tree);
        const QString dir = caseDir();
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QVERIFY(writeFile(dir + "/src/" + name, "new"));
            QVERIFY(writeFile(dir + "/dst/" + name, "old"));
        }
        QFileCopier copier;
        // Only the "idle" rows rely on autoReset to clear the answer when the batch ends.
        copier.setAutoReset(resetBy == "idle");
        Recorder rec(copier);
        rec.answers = QStringList{answer, "skip"};
        copier.copy(dir + "/src/a.txt", dir + "/dst", 0);
        copier.copy(dir + "/src/b.txt", dir + "/dst", 0);
        QVERIFY(rec.waitDone());
        // The for-all answer given for a also covered b's clash, so only one error was logged.
        QCOMPARE(rec.only("error:").size(), 1);  // b was not asked
        if (resetBy != "idle" && resetBy != "none")
            QVERIFY(QMetaObject::invokeMethod(&copier, resetBy.toLatin1().constData()));
        copier.copy(dir + "/src/c.txt", dir + "/dst", 0);
        QVERIFY(rec.waitDone(2));
        // The "none" row has no second stop; every other row asks again for c.
        QCOMPARE(rec.only("error:").filter(":stop").size(), resetBy == "none" ? 1 : 2);
        QCOMPARE(rec.unexpectedStops, 0);
        QCOMPARE(listTree(dir + "/dst"), tree);
    }

    void answersWhenNothingWaitsChangeNothing()
    {
        const QString dir = caseDir();
        QVERIFY(writeFile(dir + "/src/a.txt", "new"));
        QVERIFY(writeFile(dir + "/src/b.txt", "new"));
        QVERIFY(writeFile(dir + "/dst/b.txt", "old"));
        QFileCopier copier;
        // Without autoReset, a stray for-all answer that was wrongly accepted would persist and
        // change the later clash on b.txt.
        copier.setAutoReset(false);
        Recorder rec(copier);
        const auto answerEverything = [&] {
            for (const char* slot : {"skip", "skipAll", "retry", "overwrite", "overwriteAll", "rename", "renameAll",
                                     "merge", "mergeAll", "cancelAll"})
                QVERIFY(QMetaObject::invokeMethod(&copier, slot));
            // The ids cover a negative one, ones that may exist, an unused one and the maximum,
            // and none may disturb anything.
            for (int id : {-1, 0, 1, 99, INT_MAX})
                copier.cancel(id);
        };
        answerEverything();  // before the worker exists
        copier.copy(dir + "/src/a.txt", dir + "/dst", QFileCopier::NonInteractive);
        QVERIFY(rec.waitDone());
        // cancelAll while idle drops the finished list, so b's request is numbered 0 again
        // although autoReset is off.
        answerEverything();  // while it is idle, with request 0 known; cancelAll drops the finished list
        // The ignored merge followed by skip also checks that no stray answer from before is still
        // pending.
        rec.answers = QStringList{"merge+skip"};
        copier.copy(dir + "/src/b.txt", dir + "/dst", 0);
        QVERIFY(rec.waitDone(2));
        QCOMPARE(rec.only("error:"), (QStringList{"error:0:DestinationExists:stop", "error:0:Canceled"}));
        // Exactly one canceled signal over both rounds of stray answers and the skip.
        QCOMPARE(rec.only("canceled").size(), 1);
        QVERIFY(rec.quietWhileWaiting);
        // a.txt was copied normally and b.txt kept its old content.
        QCOMPARE(listTree(dir + "/dst"), (QStringList{"a.txt=new", "b.txt=old"}));
    }

    void nonInteractiveFailuresDoNotStop()
    {
        const QString dir = caseDir();
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            QVERIFY(writeFile(dir + "/src/" + name, "new"));
        QVERIFY(writeFile(dir + "/dst/b.txt", "old"));
        // Creates the copier for four non-interactive requests that must all run without any stop.
        QFileCopier copier;
        // Ids 0-3 whatever the timing: a worker that drains the queue between two copy() calls on a loaded
        // machine would otherwise start the ids over.
        copier.setAutoReset(false);
        Recorder rec(copier);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            copier.copy(dir + "/src/" + name, dir + "/dst", QFileCopier::NonInteractive);
        // Reading it fails at the first block: the created destination must not stay behind.
        copier.copy("/proc/self/mem", dir + "/dst/mem", QFileCopier::NonInteractive);
        // The worker may drain the queue between two copy() calls on a loaded machine and report done
        // early; wait for the last of the four requests instead (the refused one reports no finish).
        QVERIFY(QTest::qWaitFor([&] { return rec.only("finished:").size() == 3 && rec.log.last().startsWith("done:"); },
                                20000));
        QCOMPARE(rec.only("error:"), (QStringList{"error:1:DestinationExists", "error:3:CannotReadSourceFile"}));
        // Request 1 (the clash on b) is refused and reports no finished. Request 3 starts and then
        // finishes with an error.
        QCOMPARE(rec.only("finished:"), (QStringList{"finished:0:ok", "finished:2:ok", "finished:3:err"}));
        QCOMPARE(rec.log.last(), QStringLiteral("done:err"));
        // The refused b keeps its old content, and nothing is left of the failed read of the mem
        // file.
        QCOMPARE(listTree(dir + "/dst"), (QStringList{"a.txt=new", "b.txt=old", "c.txt=new"}));
    }

    void cancelDuringALargeCopyIsPromptAndLeavesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("cancelAll") << "cancelAll";
        QTest::newRow("destroying the copier") << "destroy";
    }

    void cancelDuringALargeCopyIsPromptAndLeavesNothing()
    {
        QFETCH(QString, how);
        const QString dir = caseDir();
        {
            // resize on an empty file leaves a 1 GiB hole, so creating it is quick.
            QFile big(dir + "/big.bin");  // sparse: costs no disk, takes seconds to copy
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(qint64(1) << 30));
        }
        QDir().mkpath(dir + "/dst");
        // Held in a unique_ptr so the "destroy" row can end the copier in the middle of the copy.
        auto copier = std::make_unique<QFileCopier>();
        copier->setProgressInterval(10);
        Recorder rec(*copier);
        QVERIFY(writeFile(dir + "/small.txt", "small"));
        // Request 0 is the big file and request 1 is the small one queued behind it.
        copier->copy(dir + "/big.bin", dir + "/dst", 0);  // interactive: a cancel must still not ask
        copier->copy(dir + "/small.txt", dir + "/dst", 0);
        // The first progress report shows the big copy is under way before it is canceled.
        QVERIFY(QTest::qWaitFor([&] { return !rec.progressValues.isEmpty(); }, 10000));
        // Under way under a hidden name only, which the cancel must take away too.
        QVERIFY(!QFile::exists(dir + "/dst/big.bin"));
        // The single entry in dst is the hidden name the copy is being written under.
        QCOMPARE(QDir(dir + "/dst").entryList(QDir::Files | QDir::Hidden).size(), 1);
        QElapsedTimer timer;
        timer.start();
        if (how == "destroy") {
            // Destroying the copier must return as fast as a cancel and clean up just the same.
            copier.reset();
        } else {
            if (how == "cancel")
                copier->cancel(rec.startedIds.value(0, -1));
            else
                copier->cancelAll();
            QVERIFY(rec.waitDone());
        }
        // A block takes milliseconds; the bound leaves room for a loaded machine.
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!QFile::exists(dir + "/dst/big.bin"));
        // Only cancel(id) leaves the rest of the queue to run.
        const QStringList left = how == "cancel" ? QStringList{"small.txt=small"} : QStringList();
        QCOMPARE(listTree(dir + "/dst"), left);
        if (how != "destroy") {
            // Each copy ends once, the one still queued too.
            QTRY_COMPARE(rec.endings.size(), 2);
            QCOMPARE(rec.endings, (QStringList{"0:Canceled", how == "cancel" ? "1:NoError" : "1:Canceled"}));
            QCOMPARE(rec.only("error:"), QStringList{"error:0:Canceled"});
            const QStringList finished = how == "cancel" ? QStringList{"finished:0:err", "finished:1:ok"}
                                                         : QStringList{"finished:0:err"};
            QCOMPARE(rec.only("finished:"), finished);
            // Only cancelAll emits canceled; cancel(id) does not.
            QCOMPARE(rec.only("canceled").size(), how == "cancelAll" ? 1 : 0);
            QCOMPARE(rec.log.last(), QStringLiteral("done:err"));
        }
    }

    // A copy shows under its name only once it is whole: a folder watcher publishes what it sees (and renames
    // names with Polish letters at once, which split a folder being copied and stranded a file cut short), so
    // until then the copy lies under a hidden name beside it. What takes the name meanwhile is never replaced.
    // A pipe holds the copy half way for the checks.
    void aCopyTakesItsNameOnlyWhenWhole_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("takenMeanwhile");
        QTest::newRow("file") << false << false;
        QTest::newRow("folder") << true << false;
        QTest::newRow("file, name taken meanwhile") << false << true;
        QTest::newRow("folder, name taken meanwhile") << true << true;
    }

    void aCopyTakesItsNameOnlyWhenWhole()
    {
        QFETCH(bool, folder);
        QFETCH(bool, takenMeanwhile);
        const QString dir = caseDir();
        const QString fifo = dir + "/pipe";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QString source = fifo;
        int flags = QFileCopier::NonInteractive;
        if (folder) {
            source = dir + "/tree";
            QVERIFY(writeFile(source + "/a.txt", "A"));
            // The pipe is reached through a followed link named z.bin, which comes after a.txt.
            QVERIFY(QFile::link(fifo, source + "/z.bin"));  // after a.txt
            flags |= QFileCopier::FollowLinks;
        }
        QDir().mkpath(dir + "/dst");
        const QByteArray half(64 * 1024, 'h');
        // more releases the second half of the data; quit lets the writer give up if the copy
        // never got there.
        std::atomic<bool> more{false};
        std::atomic<bool> quit{false};
        std::thread writer([&] {
            int fd = -1;
            // A non-blocking open for writing fails until a reader has opened the pipe, so the
            // writer polls every 5 ms instead of blocking where quit could not reach it.
            while (fd < 0 && !quit) {
                fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const bool first = ::write(fd, half.constData(), size_t(half.size())) == half.size();
            // Holds the copy after the first half until the test has taken its snapshots.
            while (first && !more && !quit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (first && ::write(fd, half.constData(), size_t(half.size())) != half.size())
                qWarning("the pipe took only part of the second half");
            ::close(fd);
        });
        QFileCopier copier;
        copier.setProgressInterval(1);
        Recorder rec(copier);
        copier.copy(source, dir + "/dst/" + (folder ? "tree" : "out.bin"), flags);
        // Half way means progress has reached the first 64 KiB while the rest is still held back.
        const bool halfWay = QTest::qWaitFor(
            [&] { return !rec.progressValues.isEmpty() && rec.progressValues.last() >= qulonglong(half.size()); },
            10000);
        // Both listings are taken before the rest is released: the first without hidden entries,
        // the second with them.
        const QStringList visible = QDir(dir + "/dst").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QStringList all = QDir(dir + "/dst").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QString mine = dir + "/dst/" + (folder ? "tree/mine.txt" : "out.bin");
        if (takenMeanwhile)
            QVERIFY(writeFile(mine, "mine"));
        more = true;
        // If the copy never got half way, quit lets the writer stop waiting, so the join below
        // cannot hang.
        if (!halfWay)
            quit = true;
        writer.join();
        QVERIFY(halfWay);
        QCOMPARE(visible, QStringList());
        // The one hidden entry is the copy in progress.
        QCOMPARE(all.size(), 1);
        QVERIFY(rec.waitDone());
        if (takenMeanwhile) {
            QCOMPARE(rec.only("error:"), QStringList{"error:0:DestinationExists"});
            // What took the name keeps it, and the copy is reported as DestinationExists and
            // leaves nothing behind.
            QCOMPARE(listTree(dir + "/dst"), folder ? QStringList({"tree/", "tree/mine.txt=mine"}) : QStringList{"out.bin=mine"});
            return;
        }
        QCOMPARE(rec.only("error:"), QStringList());
        const QByteArray whole = half + half;
        if (folder)
            QCOMPARE(listTree(dir + "/dst"), (QStringList{"tree/", "tree/a.txt=A", "tree/z.bin=" + QString::fromLatin1(whole)}));
        else
            QCOMPARE(listTree(dir + "/dst"), QStringList{"out.bin=" + QString::fromLatin1(whole)});
    }

    // A pipe that no one writes to holds neither a cancel nor the copier's end (the program's quit), and the
    // copies behind it still run. A helper opens the pipe's other end after a few seconds, so a copier that
    // does wait fails the bound instead of hanging the test.
    void aPipeNoOneWritesToHoldsNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("destroying the copier") << "destroy";
    }

    void aPipeNoOneWritesToHoldsNothing()
    {
        QFETCH(QString, how);
        const QString dir = caseDir();
        const QString fifo = dir + "/pipe";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(writeFile(dir + "/small.txt", "small"));
        QDir().mkpath(dir + "/dst");
        std::atomic<bool> over{false};
        // Waits up to 400 × 10 ms = 4 s, then opens the write end and closes it at once. That
        // releases a reader stuck on the pipe, so a copier that waits fails the 2 s bound instead
        // of hanging.
        std::thread rescue([&] {
            for (int i = 0; i < 400 && !over; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        auto copier = std::make_unique<QFileCopier>();
        Recorder rec(*copier);
        // Request 0 reads from the pipe; request 1, the small file, is queued behind it.
        copier->copy(fifo, dir + "/dst/out", QFileCopier::NonInteractive);
        copier->copy(dir + "/small.txt", dir + "/dst", QFileCopier::NonInteractive);
        QVERIFY(QTest::qWaitFor([&] { return !rec.startedIds.isEmpty(); }, 10000));
        QTest::qWait(100);  // the worker is at the pipe by now
        QElapsedTimer timer;
        timer.start();
        if (how == "destroy") {
            copier.reset();
        } else {
            copier->cancel(rec.startedIds.first());
            // Both copies must report their end: the pipe copy is canceled and the small one runs.
            QVERIFY(QTest::qWaitFor([&] { return rec.endings.size() == 2; }, 10000));
        }
        const qint64 elapsed = timer.elapsed();
        // Stops the rescue thread early; the elapsed time was read before, so the rescue's own
        // wait is not counted.
        over = true;
        rescue.join();
        QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
        // The pipe copy leaves nothing under its final name.
        QVERIFY(!QFile::exists(dir + "/dst/out"));
        if (how == "cancel") {
            QCOMPARE(rec.endings, (QStringList{"0:Canceled", "1:NoError"}));
            QCOMPARE(listTree(dir + "/dst"), QStringList{"small.txt=small"});
        }
    }

    // A caller follows its own copies by the number copy() gave, which keeps counting where request ids
    // start over; each copy ends once, with the first error met anywhere in it.
    void eachCopyEndsOnceWithItsFirstError()
    {
        const QString dir = caseDir();
        QVERIFY(writeFile(dir + "/src/a.txt", "a"));
        QVERIFY(writeFile(dir + "/dst/taken.txt", "old"));
        QVERIFY(writeFile(dir + "/src/tree/fine.txt", "fine"));
        // Followed, this link makes the tree copy fail on a read after fine.txt has been copied.
        QVERIFY(QFile::link("/proc/self/mem", dir + "/src/tree/unreadable"));
        QDir().mkpath(dir + "/dst");
        QFileCopier copier;
        Recorder rec(copier);
        const int flags = QFileCopier::NonInteractive | QFileCopier::FollowLinks;
        // The first copy is awaited alone so the worker goes idle and its request ids start over.
        const int first = copier.copy(dir + "/src/a.txt", dir + "/dst/a.txt", flags);
        QVERIFY(rec.waitDone());
        // A braced list evaluates left to right, so the copies are queued in the listed order.
        const QList<int> numbers = {first,
                                    copier.copy(dir + "/src/missing.txt", dir + "/dst", flags),
                                    copier.copy(dir + "/src/a.txt", dir + "/dst/taken.txt", flags),
                                    copier.copy(dir + "/src/tree", dir + "/dst", flags),
                                    copier.copy(dir + "/src/a.txt", dir + "/dst/b.txt", flags)};
        QTRY_COMPARE_WITH_TIMEOUT(rec.endings.size(), numbers.size(), 20000);
        // Each copy ends with the first error met in it. For the tree, that is the unreadable
        // entry, although fine.txt arrived.
        const QStringList errors = {"NoError", "SourceNotExists", "DestinationExists", "CannotReadSourceFile",
                                    "NoError"};
        QStringList expected;
        for (int i = 0; i < numbers.size(); ++i)
            expected << QStringLiteral("%1:%2").arg(numbers.at(i)).arg(errors.at(i));
        QCOMPARE(rec.endings, expected);
        // The worker went idle after the first copy, so its request ids started over; the numbers did not.
        QCOMPARE(QSet<int>(numbers.begin(), numbers.end()).size(), numbers.size());
        // The error on one entry did not keep the tree's other entry from being copied.
        QCOMPARE(readFile(dir + "/dst/tree/fine.txt"), QByteArray("fine"));
    }

    void destroyingWhileWaitingForAnAnswerReturns()
    {
        const QString dir = caseDir();
        QVERIFY(writeFile(dir + "/src/a.txt", "new"));
        QVERIFY(writeFile(dir + "/dst/a.txt", "old"));
        auto copier = std::make_unique<QFileCopier>();
        bool stopped = false;
        // The copier is not answered at all, so it stays stopped on the clash until it is
        // destroyed.
        connect(copier.get(), &QFileCopier::error, this, [&](int, QFileCopier::Error, bool s) { stopped = s; });
        copier->copy(dir + "/src/a.txt", dir + "/dst", 0);
        QVERIFY(QTest::qWaitFor([&] { return stopped; }, 10000));
        QElapsedTimer timer;
        timer.start();
        copier.reset();
        // The destructor must not keep waiting for the answer.
        QVERIFY(timer.elapsed() < 2000);
        // The clashing destination keeps its content.
        QCOMPARE(readFile(dir + "/dst/a.txt"), QByteArray("old"));
    }

    void progressArrivesAtTheIntervalPace()
    {
        const QString dir = caseDir();
        const QString fifo = dir + "/pipe";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QDir().mkpath(dir + "/dst");
        constexpr int kChunk = 64 * 1024;
        constexpr int kChunks = 60;
        std::atomic<bool> writerOk{false};
        // Feeds the pipe at a steady pace, so the copy lasts about 600 ms whatever the machine.
        std::thread writer([&] {
            int fd = -1;
            // Polls the non-blocking open for up to 1000 × 5 ms = 5 s, until the copier opens the
            // reading end.
            for (int i = 0; i < 1000 && fd < 0; ++i) {
                fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const std::vector<char> chunk(kChunk, 'x');
            bool ok = true;
            for (int i = 0; i < kChunks && ok; ++i) {
                ok = ::write(fd, chunk.data(), kChunk) == kChunk;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::close(fd);
            // Only a writer that delivered every chunk counts as a valid run.
            writerOk = ok;
        });

        QFileCopier copier;
        copier.setProgressInterval(50);
        QCOMPARE(copier.progressInterval(), 50);
        Recorder rec(copier);
        QElapsedTimer timer;
        // The timer covers the copy from started to finished, the span in which reports can
        // arrive.
        connect(&copier, &QFileCopier::started, this, [&] { timer.start(); });
        qint64 elapsed = 0;
        connect(&copier, &QFileCopier::finished, this, [&] { elapsed = timer.elapsed(); });
        copier.copy(fifo, dir + "/dst/out", QFileCopier::NonInteractive);
        const bool done = rec.waitDone();
        writer.join();
        QVERIFY(done);
        QVERIFY(writerOk);
        QCOMPARE(QFileInfo(dir + "/dst/out").size(), qint64(kChunk) * kChunks);
        const int count = rec.progressValues.size();
        // At a 50 ms interval, a 620 ms copy allows at most 620 / 50 + 2 = 14 reports; at least 4
        // must come.
        QVERIFY2(count >= 4 && count <= elapsed / 50 + 2,
                 qPrintable(QStringLiteral("%1 reports in %2 ms").arg(count).arg(elapsed)));
        for (int i = 1; i < count; ++i)
            QVERIFY(rec.progressValues[i] >= rec.progressValues[i - 1]);
        // The last report may lag behind the end but never passes the total.
        QVERIFY(rec.progressValues.last() <= qulonglong(kChunk) * kChunks);
    }

    void autoResetRestartsIds_data()
    {
        QTest::addColumn<bool>("autoReset");
        QTest::addColumn<int>("secondId");
        // With autoReset the second batch starts again at id 0; without it, the ids go on to 1.
        QTest::newRow("on") << true << 0;
        QTest::newRow("off") << false << 1;
    }

    void autoResetRestartsIds()
    {
        QFETCH(bool, autoReset);
        QFETCH(int, secondId);
        const QString dir = caseDir();
        QVERIFY(writeFile(dir + "/a.txt", "a"));
        QFileCopier copier;
        // autoReset is on by default.
        QVERIFY(copier.autoReset());
        copier.setAutoReset(autoReset);
        Recorder rec(copier);
        copier.copy(dir + "/a.txt", dir + "/b.txt", QFileCopier::NonInteractive);
        QVERIFY(rec.waitDone());
        copier.copy(dir + "/a.txt", dir + "/c.txt", QFileCopier::NonInteractive);
        QVERIFY(rec.waitDone(2));
        QCOMPARE(rec.startedIds, (QList<int>{0, secondId}));
    }
};

// The generated tst_qfilecopier.moc is included after this line because TestQFileCopier declares
// Q_OBJECT in this source file.
TRAVEX_QTEST_MAIN(TestQFileCopier)
#include "tst_qfilecopier.moc"
