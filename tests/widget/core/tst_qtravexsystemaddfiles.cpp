// Files into and out of the workgroup folders through the core: the file-name rule, addresses that are not
// local files, hard links and the copy fallback, the timeline line of a drop, copying from another folder (an interactive copy that fails must not
// hold up the next), stopping downloads, emptying a workgroup folder and the automatic-download setting.
#include "corefixture.h"

#include "peer/datatask.h"
#include "idownloadqueue.h"
#include "logcapture.h"
#include "qtravexcontact.h"
#include "qtravextimelineitem.h"
#include "qtravextimelinemodel.h"
#include "travexutils.h"
#include "testfiles.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

// The core lets this class reach its copy engine.
class QTravexSystemTest
{
public:
    static QFileCopier& copier(QTravexSystem& system) { return system.copier; }
};

namespace {

using namespace testfiles;

// Downloads stay here; a test decides whether one is still waiting in the queue or already running.
class ScriptedQueue : public IDownloadQueue
{
public:
    bool queued = true;
    std::vector<std::string> removed;
    std::vector<std::unique_ptr<DataTask>> tasks;

    int RemoveDataTasks(const std::vector<std::string>& ids) override
    {
        removed.insert(removed.end(), ids.begin(), ids.end());
        const bool wasQueued = queued;
        queued = false;
        return wasQueued ? static_cast<int>(ids.size()) : 0;
    }
    int GetDownloadingNodes(std::vector<std::string>& out) override { return static_cast<int>(out.size()); }
    void ReceiveData(const std::vector<DataTask*>& list) override
    {
        for (DataTask* task : list)
            tasks.emplace_back(task);
    }
    bool IsQueued(const std::string&) override { return queued; }
};

QString root()
{
    return travexFolderPath();
}

nlink_t links(const QString& path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_nlink : 0;
}

dev_t deviceOf(const QString& path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

}  // namespace

class TestQTravexSystemAddFiles : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    ScriptedQueue queue;
    std::unique_ptr<PeerServerController> psc;
    std::unique_ptr<QTravexSystem> system;
    QString sources;

    QTravexGroup* team() const { return system->getGroupModel()->getGroup(fx.teamId); }

    QString lastTimelineText(QTravexGroup* group) const
    {
        QTravexTimelineModel* timeline = group->timelineModel();
        return timeline->rowCount() > 0 ? timeline->itemAt(timeline->rowCount() - 1)->msg() : QString();
    }

    QString ownName() const { return system->getContactModel()->getContact(fx.adaId)->displayName(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        sources = QString::fromStdString(testenv::root()) + "/sources/";
        QDir().mkpath(sources);
        psc = CoreFixture::newPeerServer();
        QTravexSystem::Options options = CoreFixture::options(psc.get());
        options.downloadQueue = &queue;
        options.downloadCheckStartMs = options.downloadCheckNewFileMs = options.downloadCheckIdleMs = 100000000;
        system.reset(new QTravexSystem(nullptr, options));
        QVERIFY(CoreFixture::login(*system));
        QVERIFY(QTest::qWaitFor([&] { return system->getFileModel()->folderAt(root() + "Team/") != nullptr; }, 10000));
        system->getGroupModel()->selectGroup(team(), false);
        system->getFileModel()->onOpenGroupLocation(root() + "Team/");
        QCOMPARE(system->getFileModel()->currentPath(), root() + "Team/");
    }

    void cleanupTestCase()
    {
        system.reset();
        psc.reset();
    }

    // Names of 1 to 50 printable ASCII characters or Polish letters are taken, the others reported together;
    // one drop adds what it can.
    void fileNameRule()
    {
        const QString fifty(50, QLatin1Char('a'));
        const QString fiftyOne(51, QLatin1Char('b'));
        const QString polish = QString::fromUtf8("zażółć gęślą jaźń ŻŹĆĄŚĘŁÓŃ.txt");
        const QStringList accepted{fifty, polish, "plain name (1).txt"};
        const QStringList refused{fiftyOne, QString::fromUtf8("control\x01char"), QString::fromUtf8("euro€.txt"),
                                  "back\\slash"};
        QList<QUrl> urls;
        for (const QString& name : accepted + refused) {
            QVERIFY(writeFile(sources + name, name.toUtf8()));
            urls << QUrl::fromLocalFile(sources + name);
        }
        QSignalSpy wrong(system.get(), &QTravexSystem::wrongFileNames);
        system->qmlAddFiles(urls);
        QCOMPARE(wrong.count(), 1);
        QCOMPARE(wrong.at(0).at(0).toStringList(), refused);
        for (const QString& name : accepted) {
            // The folder watcher gives a name with Polish letters its plain form on its own thread, which may
            // already have happened.
            QString plain = name;
            transliteratePolish(plain);
            const QByteArray added = QFileInfo::exists(root() + "Team/" + name) ? readFile(root() + "Team/" + name)
                                                                                 : readFile(root() + "Team/" + plain);
            QCOMPARE(added, name.toUtf8());
        }
        for (const QString& name : refused)
            QVERIFY2(!QFileInfo::exists(root() + "Team/" + name), qPrintable(name));
        QCOMPARE(lastTimelineText(team()), "<b>" + ownName() + "</b> added 3 files.");
    }

    // Only files of this computer come in: an address whose path names a local file (a link dragged from a web
    // page, a file on another host) brings nothing, and the user is told which address it was.
    void addressesThatAreNotLocalFilesAreRefused()
    {
        const QString secret = sources + "secret.txt";
        QVERIFY(writeFile(secret, "local secret"));
        QVERIFY(writeFile(sources + "beside.txt", "beside"));
        const QString longAddress = "https://example.com/" + QString(5000, QLatin1Char('a')) + secret;
        const QList<QUrl> refused = {QUrl("https://example.com" + secret), QUrl("ftp://example.com" + secret),
                                     QUrl("file://example.com" + secret), QUrl(secret), QUrl(longAddress)};
        for (const QUrl& url : refused) {
            const QByteArray what = url.toString().left(60).toUtf8();
            LogCapture::Of("travex").Clear();
            QSignalSpy notices(system.get(), &QTravexSystem::sendNotification);
            const int lines = team()->timelineModel()->rowCount();
            // Dropped with a local file: that one still comes in.
            const QString beside = root() + "Team/beside.txt";
            QFile::remove(beside);
            system->qmlAddFiles({url, QUrl::fromLocalFile(sources + "beside.txt")});
            QVERIFY2(!QFileInfo::exists(root() + "Team/secret.txt"), what.constData());
            QCOMPARE(readFile(beside), QByteArray("beside"));
            QCOMPARE(team()->timelineModel()->rowCount(), lines);  // one of two added: no line
            QVERIFY2(LogCapture::Of("travex").Contains("Error qmlAddFiles: refused "), what.constData());
            QCOMPARE(notices.count(), 1);
            const QString text = notices.at(0).at(1).toString();
            QVERIFY2(text.contains("not a file on this computer"), qPrintable(text));
            QVERIFY2(text.size() < 300, what.constData());
            if (url.toString().size() < 100)
                QVERIFY2(text.contains(url.toDisplayString()), qPrintable(text));
        }
        QVERIFY(QFile::remove(root() + "Team/beside.txt"));
    }

    // On one file system the file is linked (one content, two names); from another it is copied; onto a name
    // that exists nothing is overwritten.
    void hardLinkThenCopyFallback()
    {
        QVERIFY(writeFile(sources + "linked.txt", "same inode"));
        system->qmlAddFiles({QUrl::fromLocalFile(sources + "linked.txt")});
        QCOMPARE(links(root() + "Team/linked.txt"), nlink_t(2));
        QCOMPARE(lastTimelineText(team()), "<b>" + ownName() + "</b> added file \"linked.txt\".");

        QVERIFY(writeFile(root() + "Team/taken.txt", "old"));
        QVERIFY(writeFile(sources + "taken.txt", "new"));
        QSignalSpy errors(&QTravexSystemTest::copier(*system), &QFileCopier::error);
        system->qmlAddFiles({QUrl::fromLocalFile(sources + "taken.txt")});
        QVERIFY(errors.wait(5000) || errors.count() > 0);
        QCOMPARE(errors.at(0).at(1).value<QFileCopier::Error>(), QFileCopier::DestinationExists);
        QCOMPARE(readFile(root() + "Team/taken.txt"), QByteArray("old"));

        const QString shm = "/dev/shm/travex-addfiles-" + QString::number(::getpid());
        if (!QDir().mkpath(shm) || deviceOf(shm) == deviceOf(root()))
            QSKIP("no second file system at /dev/shm");
        QVERIFY(writeFile(shm + "/copied.txt", "from another volume"));
        system->qmlAddFiles({QUrl::fromLocalFile(shm + "/copied.txt")});
        QVERIFY(QTest::qWaitFor([] { return readFile(root() + "Team/copied.txt") == "from another volume"; }, 10000));
        QCOMPARE(links(root() + "Team/copied.txt"), nlink_t(1));
        // The line comes once the copy has ended, which a slow machine reaches after the content is in place:
        // waited for here, it cannot land in the next case's count.
        QVERIFY(QTest::qWaitFor(
            [&] { return lastTimelineText(team()) == "<b>" + ownName() + "</b> added file \"copied.txt\"."; }, 10000));
        QDir(shm).removeRecursively();
    }

    // The timeline line of a drop: one accepted of one names it; one accepted of several says nothing; with no
    // current group nothing is written but the file is still added.
    void timelineLineOfADrop()
    {
        QVERIFY(writeFile(sources + "solo.txt", "1"));
        const int before = team()->timelineModel()->rowCount();
        system->qmlAddFiles({QUrl::fromLocalFile(sources + "solo.txt"),
                             QUrl::fromLocalFile(sources + QString(60, QLatin1Char('x'))),
                             QUrl::fromLocalFile(sources + QString::fromUtf8("\x02"))});
        QCOMPARE(team()->timelineModel()->rowCount(), before);
        QVERIFY(QFileInfo::exists(root() + "Team/solo.txt"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const std::string& m : fx.router->Timeline(fx.teamId))
                    if (m.find("added file") != std::string::npos)
                        return true;
                return false;
            },
            5000));

        // A name may hold "<" and ">": the line shows them as text, not markup.
        QVERIFY(writeFile(sources + "a<i>b.txt", "2"));
        system->qmlAddFiles({QUrl::fromLocalFile(sources + "a<i>b.txt")});
        QCOMPARE(lastTimelineText(team()), "<b>" + ownName() + "</b> added file \"a&lt;i&gt;b.txt\".");
    }

    // A drop is told once its copies have ended, and only with what came in: a missing source, a name the
    // workgroup has already or a file that cannot be read reach the user, not the workgroup's timeline.
    void dropIsToldWithWhatCameIn()
    {
        struct Case
        {
            const char* what;
            QStringList dropped;  // names in the sources folder, or absolute paths
            QString line;         // the timeline line after "<b>name</b>", empty: none
            QStringList notAdded;
        };
        QVERIFY(writeFile(sources + "here1.txt", "1"));
        QVERIFY(writeFile(sources + "here2.txt", "2"));
        QVERIFY(writeFile(sources + "taken6.txt", "new"));
        QVERIFY(writeFile(root() + "Team/taken6.txt", "old"));
        QVERIFY(writeFile(sources + "folder6/inner.txt", "inner"));  // a folder is never linked: copied
        QVERIFY(writeFile(sources + "folder7/inner.txt", "inner7"));
        QVERIFY(writeFile(sources + "here3.txt", "3"));
        const QList<Case> cases = {
            {"missing source", {"gone.txt"}, "", {"gone.txt"}},
            {"name taken", {"taken6.txt"}, "", {"taken6.txt"}},
            {"unreadable", {"/proc/self/mem"}, "", {"mem"}},
            {"two of three", {"here1.txt", "here2.txt", "gone2.txt"}, " added 2 files.", {"gone2.txt"}},
            {"folder copied", {"folder6"}, " added file \"folder6\".", {}},
            // A folder's address may end with "/": the line names the folder all the same.
            {"folder address with a slash", {"folder7/"}, " added file \"folder7\".", {}},
            // An address naming this computer by name is a local file, read as its path.
            {"localhost address", {"file://localhost" + sources + "here3.txt"}, " added file \"here3.txt\".", {}},
        };
        QTravexTimelineModel* timeline = team()->timelineModel();
        for (const Case& c : cases) {
            QList<QUrl> urls;
            for (const QString& name : c.dropped)
                urls << (name.startsWith("file:") ? QUrl(name)
                                                  : QUrl::fromLocalFile(name.startsWith('/') ? name : sources + name));
            QSignalSpy notices(system.get(), &QTravexSystem::sendNotification);
            const int before = timeline->rowCount();
            // What the copy brought must be in place when the line goes out.
            QByteArray innerAtLine;
            const QMetaObject::Connection watch = connect(timeline, &QAbstractItemModel::rowsInserted, this,
                                                          [&] { innerAtLine = readFile(root() + "Team/folder6/inner.txt"); });
            system->qmlAddFiles(urls);
            const int lines = c.line.isEmpty() ? 0 : 1;
            const int notes = c.notAdded.isEmpty() ? 0 : 1;
            QVERIFY2(QTest::qWaitFor([&] { return timeline->rowCount() == before + lines && notices.count() == notes; },
                                     10000),
                     c.what);
            QTest::qWait(20);
            disconnect(watch);
            QCOMPARE(timeline->rowCount(), before + lines);
            QCOMPARE(notices.count(), notes);
            if (lines)
                QCOMPARE(lastTimelineText(team()), "<b>" + ownName() + "</b>" + c.line);
            for (const QString& name : c.notAdded)
                QVERIFY2(notices.at(0).at(1).toString().contains('"' + name + '"'), c.what);
            if (QByteArray(c.what) == "folder copied")
                QCOMPARE(innerAtLine, QByteArray("inner"));
        }
        QCOMPARE(readFile(root() + "Team/taken6.txt"), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(root() + "Team/mem"));
        QCOMPARE(readFile(root() + "Team/folder7/inner.txt"), QByteArray("inner7"));
        QCOMPARE(readFile(root() + "Team/here3.txt"), QByteArray("3"));
    }

    // A drop while a folder shortcut is shown: that folder is the person's own and no workgroup's, so nothing
    // is put there and no workgroup's timeline hears of it; the user is told why. The file was linked there and
    // the folder copied, and the group shown last announced both to its members.
    void dropOutsideAWorkgroupFolderAddsNothing()
    {
        const QString shortcut = QString::fromStdString(testenv::root()) + "/shortcut/";
        QVERIFY(QDir().mkpath(shortcut));
        QVERIFY(writeFile(sources + "outside.txt", "outside"));
        QVERIFY(writeFile(sources + "outfolder/inner.txt", "inner"));
        system->getFileModel()->onLocationChange(shortcut, true);
        QCOMPARE(system->getFileModel()->currentPath(), shortcut);
        const int lines = team()->timelineModel()->rowCount();
        QSignalSpy notices(system.get(), &QTravexSystem::sendNotification);
        LogCapture::Of("travex").Clear();
        system->qmlAddFiles({QUrl::fromLocalFile(sources + "outside.txt"), QUrl::fromLocalFile(sources + "outfolder")});
        const bool heard =
            QTest::qWaitFor([&] { return notices.count() > 0 || team()->timelineModel()->rowCount() > lines; }, 5000);
        QTest::qWait(50);
        system->getFileModel()->onOpenGroupLocation(root() + "Team/");
        QVERIFY(heard);
        QCOMPARE(QDir(shortcut).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(team()->timelineModel()->rowCount(), lines);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(1).toString(),
                 QString("2 files were not added: \"outside.txt\" (the folder shown is no workgroup's folder), "
                         "\"outfolder\" (the folder shown is no workgroup's folder)."));
        QVERIFY(LogCapture::Of("travex").Contains("Error qmlAddFiles: "));
    }

    // A copy from the current folder into another group is told once it has ended; onto an existing name
    // nothing is copied and the user is told why; one that fails is told to the user instead. A copy that fails stops for an answer,
    // which the core gives, so the copies behind it still run.
    void copyFromOtherLocationAndFailedCopies()
    {
        QVERIFY(writeFile(root() + "Team/tocopy.txt", "copy me"));
        QVERIFY(writeFile(root() + "Team/gone.txt", "soon gone"));
        QTravexFile* current = system->getFileModel()->currentItem();
        const auto rowOf = [&](const QString& name) {
            for (int i = 0; i < current->childCount(); ++i)
                if (current->childAt(i)->name() == name)
                    return i;
            return -1;
        };
        QVERIFY(QTest::qWaitFor([&] { return rowOf("tocopy.txt") >= 0 && rowOf("gone.txt") >= 0; }, 10000));
        const int index = rowOf("tocopy.txt");
        QTravexGroup* lab = system->getGroupModel()->getGroup(fx.labId);
        QSignalSpy notice(system.get(), &QTravexSystem::sendSystemNotification);
        QSignalSpy told(system.get(), &QTravexSystem::sendNotification);
        system->copyFromOtherLocation(lab, index);
        QCOMPARE(notice.count(), 0);
        QTRY_COMPARE(notice.count(), 1);
        QCOMPARE(notice.at(0).at(0).toString(), QString("Files"));
        QCOMPARE(notice.at(0).at(1).toString(), QString("Copy tocopy.txt to group Lab"));
        QCOMPARE(readFile(root() + "Lab/tocopy.txt"), QByteArray("copy me"));
        // A second time: the group has a file of that name; nothing is copied, and the user is told.
        system->copyFromOtherLocation(lab, index);
        QTest::qWait(100);
        QCOMPARE(notice.count(), 1);
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.at(0).at(1).toString(),
                 QString("\"tocopy.txt\" was not added: the workgroup has a file of that name already."));
        told.clear();

        // Gone before its copy ran (the list has not heard yet).
        QVERIFY(QFile::remove(root() + "Team/gone.txt"));
        system->copyFromOtherLocation(lab, rowOf("gone.txt"));
        QTRY_COMPARE(told.count(), 1);
        QCOMPARE(told.at(0).at(0).toInt(), 0);
        const QString text = told.at(0).at(1).toString();
        QVERIFY2(text.contains("\"gone.txt\"") && text.contains("it is not there any more"), qPrintable(text));
        QTest::qWait(100);
        QCOMPARE(notice.count(), 1);
        QVERIFY(!QFileInfo::exists(root() + "Lab/gone.txt"));

        QFileCopier& copier = QTravexSystemTest::copier(*system);
        copier.copy(sources + "no-such-file", root() + "Lab/never.txt", 0);
        QVERIFY(writeFile(sources + "after.txt", "after"));
        copier.copy(sources + "after.txt", root() + "Lab/after.txt", QFileCopier::NonInteractive);
        QVERIFY(QTest::qWaitFor([] { return readFile(root() + "Lab/after.txt") == "after"; }, 10000));
        QVERIFY(!QFileInfo::exists(root() + "Lab/never.txt"));
    }

    // Stop withdraws a download that waits in the queue; one already running goes on and keeps showing.
    void stopQueuedOrRunningDownload()
    {
        QTravexFileModel* files = system->getFileModel();
        files->onSendFile(QVariantMap{{"action", 0},            {"path", root() + "Team/"},
                                      {"name", "remote.bin"},   {"groupName", "Team"},
                                      {"modifiedTime", "2026-01-01T00:00:00"},
                                      {"size", "1000"},         {"isDir", false},
                                      {"isLocal", false},       {"checksum", ""},
                                      {"owner", "node-b"},      {"ownerName", "Bob's box"},
                                      {"remotePath", "/b/Team/remote.bin"}});
        QTravexFile* file = files->findFile(root() + "Team/remote.bin");
        QVERIFY(file);
        int row = 0;
        while (files->getAt(row) && files->getAt(row) != file)
            ++row;
        QCOMPARE(files->getAt(row), file);

        queue.queued = true;
        system->onSendDownloadFiles({file});
        QVERIFY(file->isDownloading());
        system->qmlStopFile(row);
        QCOMPARE(queue.removed.size(), size_t(1));
        QVERIFY(!file->isDownloading());
        QVERIFY(file->taskId().isEmpty());

        system->onSendDownloadFiles({file});
        queue.queued = false;  // handed to the peer meanwhile
        system->qmlStopFile(row);
        QCOMPARE(queue.removed.size(), size_t(1));
        QVERIFY(file->isDownloading());
        system->qmlStopFile(-5);
    }

    void syncModeSetting()
    {
        QSignalSpy ask(system.get(), &QTravexSystem::showGroupSyncModeChangeMessageBox);
        system->askForGroupSyncModeChange();
        QCOMPARE(ask.count(), 1);
        QCOMPARE(ask.at(0).at(0).toULongLong(), qulonglong(fx.teamId));
        QCOMPARE(ask.at(0).at(1).toString(), QString("Team"));
        QCOMPARE(ask.at(0).at(2).toBool(), true);

        system->changeGroupSyncMode(fx.teamId, "Team", false);
        QCOMPARE(QSettings().value("GroupsAutodownload/Team").toString(), QString("no"));
        system->askForGroupSyncModeChange();
        QCOMPARE(ask.at(1).at(2).toBool(), false);
        system->changeGroupSyncMode(fx.teamId, "Team", true);
        QCOMPARE(QSettings().value("GroupsAutodownload/Team").toString(), QString("yes"));

        system->changeGroupSyncMode(0, "a/b", false);
        QVERIFY(!QSettings().contains("GroupsAutodownload/a/b"));
    }

    // Everything inside the folder goes to the trash, whence it can come back, and the user is told; the
    // folder stays; a link goes as a link, its target untouched. What the trash cannot take stays, and the user
    // hears why. An empty folder tells nothing; a missing folder is left missing.
    void removeLocalFilesOfAGroup()
    {
        QTravexGroup* lab = system->getGroupModel()->getGroup(fx.labId);
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/";
        QDir(trash).removeRecursively();
        QVERIFY(writeFile(root() + "Lab/a.txt", "a"));
        QVERIFY(writeFile(root() + "Lab/sub/b.txt", "b"));
        QVERIFY(writeFile(sources + "target.txt", "target"));
        QVERIFY(QFile::link(sources + "target.txt", root() + "Lab/link.txt"));
        QSignalSpy notices(system.get(), &QTravexSystem::sendNotification);
        system->qmlRemoveLocalFilesFromGroup(lab);
        QVERIFY(QDir(root() + "Lab").exists());
        QVERIFY(QDir(root() + "Lab").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(readFile(trash + "files/a.txt"), QByteArray("a"));
        QCOMPARE(readFile(trash + "files/sub/b.txt"), QByteArray("b"));
        QCOMPARE(QFileInfo(trash + "files/link.txt").symLinkTarget(), sources + "target.txt");
        for (const QString name : {"a.txt", "sub", "link.txt"})
            QVERIFY2(readFile(trash + "info/" + name + ".trashinfo")
                         .contains("Path=" + QFile::encodeName(root()) + "Lab/"),
                     qPrintable(name));
        QCOMPARE(readFile(sources + "target.txt"), QByteArray("target"));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(1).toString(), QString("The files of group \"Lab\" were moved to the trash."));

        notices.clear();
        system->qmlRemoveLocalFilesFromGroup(lab);
        QCOMPARE(notices.count(), 0);

        QDir(trash).removeRecursively();
        QVERIFY(writeFile(QDir::cleanPath(trash), "in the way"));
        QVERIFY(writeFile(root() + "Lab/c.txt", "c"));
        LogCapture::Of("travex").Clear();
        system->qmlRemoveLocalFilesFromGroup(lab);
        QFile::remove(QDir::cleanPath(trash));
        QCOMPARE(readFile(root() + "Lab/c.txt"), QByteArray("c"));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(1).toString(),
                 QString("The files of group \"Lab\" were not moved to the trash and stay in its folder: the trash "
                         "cannot be used."));
        QVERIFY(LogCapture::Of("travex").Contains("Error qmlRemoveLocalFilesFromGroup: "));

        QVERIFY(QDir(root() + "Lab").removeRecursively());
        system->qmlRemoveLocalFilesFromGroup(lab);
        QVERIFY(!QDir(root() + "Lab").exists());
        system->qmlRemoveLocalFilesFromGroup(nullptr);

        // A group folder that is a link leads outside the data folder: what is there is not the group's.
        QDir(trash).removeRecursively();
        QVERIFY(writeFile(sources + "elsewhere/mine.txt", "mine"));
        QVERIFY(QFile::link(sources + "elsewhere", root() + "Lab"));
        notices.clear();
        LogCapture::Of("travex").Clear();
        system->qmlRemoveLocalFilesFromGroup(lab);
        QCOMPARE(readFile(sources + "elsewhere/mine.txt"), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(trash + "files/mine.txt"));
        QCOMPARE(notices.count(), 1);
        QVERIFY(notices.at(0).at(1).toString().startsWith("The files of group \"Lab\" were not moved to the trash"));
        QVERIFY(LogCapture::Of("travex").Contains("Error qmlRemoveLocalFilesFromGroup: "));
        QVERIFY(QFile::remove(root() + "Lab"));
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystemAddFiles)
#include "tst_qtravexsystemaddfiles.moc"
