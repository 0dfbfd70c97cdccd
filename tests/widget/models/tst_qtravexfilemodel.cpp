// The file model: map intake, navigation and history, the row slots, local folders and the state dump.
#include "filemodelfixture.h"
#include "qtravexfile.h"
#include "qtravexfilemodel.h"
#include "travexsettings.h"
#include "travexutils.h"

#include "logcapture.h"
#include "testenv.h"
#include "testfiles.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace testfiles;

// Writes content to path, creating or truncating the file; by default the content is the single
// byte "x". This puts real files on disk for the local-folder, rename and trash tests.
void touch(const QString& path, const QByteArray& content = "x")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

class TestQTravexFileModel : public QObject
{
    Q_OBJECT

private:
    // Records what the model queues for download. init() assigns a fresh one for each test.
    RecordingDownloadQueue queue;
    std::unique_ptr<QTravexFileModel> model;
    // Checks the model's rows and signals for consistency after every change and reports any break
    // as a test failure.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // The "Team" workgroup folder made in init(). The model holds it, and the test only looks it
    // up.
    QTravexFile* team = nullptr;

    QTravexFile* fileAt(const QString& path) { return model->findFile(path); }

private slots:
    void init()
    {
        // Settings and the data folder are wiped so that stored locations, published groups and
        // files from an earlier test cannot leak in.
        QSettings().clear();
        QDir(travexFolderPath()).removeRecursively();
        queue = RecordingDownloadQueue();
        model = std::make_unique<QTravexFileModel>(nullptr, &queue, nullptr, quietIntervals());
        // The tester is attached before initLocations and addGroupFolder, so the rows those calls
        // add are checked too.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->initLocations();
        model->addGroupFolder("Team");
        team = model->folderAt(teamFolder());
        QVERIFY(team);
        // Log lines from setup are dropped, so each Contains check sees only what the test itself
        // produced.
        LogCapture::Of("travex").Clear();
    }

    void cleanup()
    {
        // The tester watches the model, so it is dropped before the model.
        tester.reset();
        model.reset();
    }

    void rolesAndRows()
    {
        model->onOpenGroupLocation(teamFolder());
        QCOMPARE(model->currentItem(), team);
        // fileMap takes the folder, the name, the owner, whether the item is a folder, and the
        // size: here a 9-byte file from node-1.
        model->onSendFile(fileMap(teamFolder(), "a.txt", "node-1", false, "9"));
        QCOMPARE(model->rowCount(), 1);
        const QModelIndex row = model->index(0);
        QCOMPARE(model->data(row, QTravexFileModel::NameRole).toString(), QString("a.txt"));
        // The size role gives the byte count as a quint64, not the text from sizeText.
        QCOMPARE(model->data(row, QTravexFileModel::SizeRole).userType(), int(QMetaType::ULongLong));
        QCOMPARE(model->data(row, QTravexFileModel::SizeRole).toULongLong(), 9ULL);
        QCOMPARE(model->data(row, QTravexFileModel::ModifiedRole).toDateTime(),
                 QDateTime(QDate(2015, 3, 10), QTime(14, 22, 5)));
        // Role 1 is not a role the model serves, and row 5 lies past the single row, so both give
        // an invalid QVariant.
        QVERIFY(!model->data(row, 1).isValid());
        // With no owner name to show, the owner role gives an empty string rather than an invalid
        // value.
        QCOMPARE(model->data(row, QTravexFileModel::OwnerRole), QVariant(QString("")));
        QCOMPARE(model->data(row, QTravexFileModel::ObjectRole).value<QTravexFile*>(), fileAt(teamFolder() + "a.txt"));
        QVERIFY(!model->data(model->index(5), QTravexFileModel::NameRole).isValid());
        // roleNames maps 0 to "name" and 5 to "object", the names QML uses for these roles.
        const auto roles = model->roleNames();
        QCOMPARE(roles.value(0), QByteArray("name"));
        QCOMPARE(roles.value(5), QByteArray("object"));
    }

    void intakeAddOwnersUpdateRemove()
    {
        model->onOpenGroupLocation(teamFolder());
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);

        model->onSendFile(fileMap(teamFolder(), "a.txt", "node-1"));
        // A second owner of a.txt joins the existing item, so three maps give only two inserted
        // rows.
        model->onSendFile(fileMap(teamFolder(), "a.txt", "node-2"));
        model->onSendFile(fileMap(teamFolder(), "b.txt", "node-1"));
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(model->rowCount(), 2);
        QTravexFile* a = fileAt(teamFolder() + "a.txt");
        QVERIFY(a);
        QCOMPARE(a->owners().size(), 2);
        QVERIFY(!a->isLocal());
        QCOMPARE(a->groupName(), QString("Team"));
        QCOMPARE(a->path(), teamFolder());

        // withAction(map, 1) turns the map into an update. It changes b.txt in place with the new
        // size, checksum and time, and emits one dataChanged for its row, 1.
        RemoteFileMap update = withAction(fileMap(teamFolder(), "b.txt", "node-1", false, "4096"), 1);
        update.insert("checksum", "new");
        update.insert("modifiedTime", "2016-01-02T03:04:05");
        model->onSendFile(update);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QTravexFile* b = fileAt(teamFolder() + "b.txt");
        QCOMPARE(b->fileSize(), 4096ULL);
        QCOMPARE(b->checksum(), QString("new"));
        QCOMPARE(b->modifiedTime(), QDateTime(QDate(2016, 1, 2), QTime(3, 4, 5)));

        // A peer withdraws: the item goes with its last owner.
        model->onSendFile(withAction(fileMap(teamFolder(), "a.txt", "node-1"), 2));
        // Removing node-1 leaves a.txt with one owner, and its row stays.
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(a->owners().size(), 1);
        model->onSendFile(withAction(fileMap(teamFolder(), "a.txt", "node-2"), 2));
        // When node-2 goes too, the row is removed and the item's path is put on the stop list.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model->rowCount(), 1);
        QVERIFY(!fileAt(teamFolder() + "a.txt"));
        QCOMPARE(model->stopList(), QStringList{teamFolder() + "a.txt"});
    }

    void intakeLocalRemoveRoads()
    {
        // Own index: a local file also offered by a peer, and a local-only one.
        model->onSendFile(fileMap(teamFolder(), "both.txt", ""));
        model->onSendFile(fileMap(teamFolder(), "both.txt", "node-1"));
        model->onSendFile(fileMap(teamFolder(), "mine.txt", ""));
        QTravexFile* both = team->childByName("both.txt");
        // An empty owner marks this device's own index, so both.txt is local and also owned by
        // node-1.
        QVERIFY(both && both->isLocal() && both->hasOwners());
        both->setIsNewFile(true);

        // Removing this device's entry keeps an item a peer still offers, now not local and not
        // new. mine.txt has no other owner, so it goes.
        model->onSendFile(withAction(fileMap(teamFolder(), "both.txt", ""), 2));
        QVERIFY(!both->isLocal());
        QVERIFY(!both->isNewFile());
        model->onSendFile(withAction(fileMap(teamFolder(), "mine.txt", ""), 2));
        QCOMPARE(childNames(team), QStringList{"both.txt"});

        // A local folder deleted here: owned children stay (not local), others go.
        model->onSendFile(fileMap(teamFolder(), "docs", "", true, ""));
        model->onSendFile(fileMap(teamFolder(), "docs", "node-1", true, ""));
        model->onSendFile(fileMap(teamFolder() + "docs/", "shared.txt", ""));
        model->onSendFile(fileMap(teamFolder() + "docs/", "shared.txt", "node-1"));
        model->onSendFile(fileMap(teamFolder() + "docs/", "only-here.txt", ""));
        // docs, shared.txt and only-here.txt each came from this device's own index, and docs and
        // shared.txt also came from node-1.
        model->onSendFile(withAction(fileMap(teamFolder(), "docs", "", true, ""), 2));
        QTravexFile* docs = team->childByName("docs");
        QVERIFY(docs);
        // shared.txt stays under docs, no longer local, because node-1 holds it; only-here.txt is
        // gone.
        QCOMPARE(childNames(docs), QStringList{"shared.txt"});
        QVERIFY(!docs->childByName("shared.txt")->isLocal());

        // A local copy a peer also holds under its conflict name "name - owner.ext".
        model->onSendFile(fileMap(teamFolder(), "plan - Device node-2.txt", "node-2"));
        // The removal of "plan.txt" by node-2 also takes the item "plan - Device node-2.txt" that
        // node-2 offered.
        model->onSendFile(withAction(fileMap(teamFolder(), "plan.txt", "node-2"), 2));
        QVERIFY(!team->childByName("plan - Device node-2.txt"));
    }

    void intakeAddMakesExistingLocal()
    {
        model->onSendFile(fileMap(teamFolder(), "a.txt", "node-1"));
        QTravexFile* a = team->childByName("a.txt");
        QVERIFY(!a->isLocal());
        // This device's own add makes a peer's item local without counting as a new owner, so
        // owners stay at one.
        model->onSendFile(fileMap(teamFolder(), "a.txt", ""));
        QVERIFY(a->isLocal());
        QCOMPARE(a->owners().size(), 1);
    }

    // A file on this disk shows its own file's size and time, whichever came first: this device's index or
    // a peer's (a change message, a change of an entry, or a full index). Once it is no longer here, it
    // shows what the peer offers.
    void intakeLocalFileShowsItsOwnVersion_data()
    {
        // Three roads times two orders give six rows.
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("localFirst");
        for (const QString road : {"added", "changed", "full index"}) {
            QTest::newRow(qPrintable(road + ", this device's first")) << road << true;
            QTest::newRow(qPrintable(road + ", the peer's first")) << road << false;
        }
    }
    void intakeLocalFileShowsItsOwnVersion()
    {
        QFETCH(QString, road);
        QFETCH(bool, localFirst);
        RemoteFileMap own = fileMap(teamFolder(), "a.txt", "", false, "5");
        own.insert("modifiedTime", "2026-12-13T13:34:00");
        own.insert("checksum", "own");
        RemoteFileMap peer = fileMap(teamFolder(), "a.txt", "node-1", false, "7");
        peer.insert("modifiedTime", "2026-12-13T13:39:00");
        peer.insert("checksum", "peer");
        // sendPeer delivers the peer's version, 7 bytes with checksum "peer", by the chosen road.
        const auto sendPeer = [&] {
            if (road == "changed") {
                // The "changed" road first adds an older entry and then sends the peer's version
                // as an update, action 1.
                RemoteFileMap older = peer;
                older.insert("modifiedTime", "2026-12-13T10:00:00");
                model->onSendFile(older);
                model->onSendFile(withAction(peer, 1));
            } else if (road == "full index") {
                // The "full index" road wraps the workgroup's own node and the entry in begin and
                // end calls. Entries of a full index carry no action field, so it is removed from
                // both maps.
                model->onFullIndexBegin("node-1", "Team");
                RemoteFileMap node = fileMap(travexFolderPath(), "Team", "node-1", true);
                RemoteFileMap entry = peer;
                node.remove("action");
                entry.remove("action");
                model->onSendFile(node);
                model->onSendFile(entry);
                model->onFullIndexEnd("node-1", "Team", true);
                // sweepSlice is called until it answers false, so the sweep that follows the end
                // of the index finishes before the checks run.
                while (model->sweepSlice()) {
                }
            } else {
                model->onSendFile(peer);
            }
        };
        if (localFirst) {
            model->onSendFile(own);
            sendPeer();
        } else {
            sendPeer();
            model->onSendFile(own);
        }
        QTravexFile* a = fileAt(teamFolder() + "a.txt");
        QVERIFY(a->isLocal());
        QVERIFY(a->hasOwner("node-1"));
        // Whichever came first, the local values win: size 5, checksum "own" and the earlier time,
        // not the peer's 7 bytes.
        QCOMPARE(a->modifiedTime(), QDateTime(QDate(2026, 12, 13), QTime(13, 34)));
        QCOMPARE(a->fileSize(), 5ULL);
        QCOMPARE(a->checksum(), QString("own"));

        // Dropping this device's entry keeps the same object, which now shows the peer's size,
        // checksum and time.
        model->onSendFile(withAction(own, 2));
        QCOMPARE(fileAt(teamFolder() + "a.txt"), a);
        QVERIFY(!a->isLocal());
        QCOMPARE(a->modifiedTime(), QDateTime(QDate(2026, 12, 13), QTime(13, 39)));
        QCOMPARE(a->fileSize(), 7ULL);
        QCOMPARE(a->checksum(), QString("peer"));
    }

    void intakeIgnoresUnknownFolderAndAction()
    {
        const int files = model->fileCount();
        // A folder that no workgroup holds takes nothing, so the file count is unchanged.
        model->onSendFile(fileMap(travexFolderPath() + "Other/", "a.txt"));
        QCOMPARE(model->fileCount(), files);

        model->onSendFile(fileMap(teamFolder(), "a.txt"));
        // Action 3 is unknown. It is logged, and the map's size 99 is not applied, so a.txt keeps
        // fileMap's default size 12 and no second child appears.
        model->onSendFile(withAction(fileMap(teamFolder(), "a.txt", "node-1", false, "99"), 3));
        QVERIFY(LogCapture::Of("travex").Contains(" Invalid Action "));
        QCOMPARE(fileAt(teamFolder() + "a.txt")->fileSize(), 12ULL);
        QCOMPARE(team->childCount(), 1);

        // Updates and removals of things that are not there change nothing.
        model->onSendFile(withAction(fileMap(teamFolder(), "nothing.txt"), 1));
        model->onSendFile(withAction(fileMap(teamFolder(), "nothing.txt"), 2));
        QCOMPARE(team->childCount(), 1);
    }

    void intakeRefusesUnsafeMaps_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("size");
        // Each row breaks one rule: a name with a separator, ".", "..", an empty name or a NUL; a
        // group that climbs out; a size with non-digits; or a folder path with no trailing slash.
        QTest::newRow("slash") << teamFolder() << "a/b.txt" << "Team" << "1";
        QTest::newRow("backslash") << teamFolder() << "a\\b.txt" << "Team" << "1";
        QTest::newRow("dot-dot") << teamFolder() << ".." << "Team" << "1";
        QTest::newRow("dot") << teamFolder() << "." << "Team" << "1";
        QTest::newRow("empty") << teamFolder() << "" << "Team" << "1";
        QTest::newRow("nul") << teamFolder() << QString("a") + QChar(0) + "b" << "Team" << "1";
        QTest::newRow("group escapes") << teamFolder() << "a.txt" << "../x" << "1";
        QTest::newRow("size not a number") << teamFolder() << "a.txt" << "Team" << "12abc";
        QTest::newRow("folder without slash") << stripTrailingChar(teamFolder(), '/') << "a.txt" << "Team" << "1";
    }

    void intakeRefusesUnsafeMaps()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(QString, size);
        model->onSendFile(fileMap(folder, name, "node-1", false, size, group));
        // Every refused map leaves the model empty and logs that it was dropped.
        QCOMPARE(team->childCount(), 0);
        QCOMPARE(model->fileCount(), 0);
        QVERIFY(LogCapture::Of("travex").Contains("Error QTravexFileModel: file map dropped"));
    }

    // Any folder the model knows takes a map, the locations' too: only those of the map's own workgroup do,
    // and the data root takes only the model's own workgroups, as folders.
    void intakeEntersOnlyMapsInsideTheirWorkgroup_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("refusal");  // "" when entered
        const QString root = travexFolderPath();
        // aboveRoot is the folder that holds the data root, with a trailing slash: for a root
        // "/a/b/r/" it is "/a/b/".
        const QString aboveRoot = QFileInfo(stripTrailingChar(root, '/')).absolutePath() + "/";
        const QString outside = "folder path lies outside workgroup";
        const QString notOurs = "the data root holds only this device's workgroups";
        // The workgroup's own node sits in the data root and is entered only as a folder. From the
        // root, a name beside the workgroups, or a workgroup the model lacks, is refused.
        QTest::newRow("in its workgroup") << teamFolder() << "a.txt" << "Team" << false << "";
        QTest::newRow("the workgroup's own node") << root << "Team" << "Team" << true << "";
        QTest::newRow("the workgroup's own node as a file") << root << "Team" << "Team" << false
                                                            << "a workgroup is a folder";
        QTest::newRow("a workgroup this device publishes") << root << "Published" << "Published" << true << "";
        QTest::newRow("a workgroup the model has not") << root << "Other" << "Other" << true << notOurs;
        QTest::newRow("a workgroup the model has not, as a file") << root << "Other" << "Other" << false << notOurs;
        QTest::newRow("beside the workgroups") << root << "a.txt" << "Team" << false << notOurs;
        QTest::newRow("another workgroup's node") << root << "Lab" << "Team" << false << outside;
        QTest::newRow("the data root") << aboveRoot << QFileInfo(stripTrailingChar(root, '/')).fileName() << "Team"
                                       << false << outside;
        QTest::newRow("the home folder") << homePathWithSeparator() << "a.txt" << "Team" << false << outside;
        QTest::newRow("Team's folder labelled Lab") << teamFolder() << "a.txt" << "Lab" << false << outside;
        // Teamwork is a workgroup of its own, so a map labelled Team in "Teamwork/" lies outside
        // Team even though its path starts with Team's name.
        QTest::newRow("a name that only starts like it") << root + "Teamwork/" << "a.txt" << "Team" << false << outside;
        QTest::newRow("no workgroup") << teamFolder() << "a.txt" << "" << false << outside;
    }
    void intakeEntersOnlyMapsInsideTheirWorkgroup()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(bool, isDir);
        QFETCH(QString, refusal);
        // Lab and Teamwork give real folders for the rows that name them.
        model->addGroupFolder("Lab");
        model->addGroupFolder("Teamwork");
        // Its folder comes with this device's own index, which may come after a peer's.
        QSettings().setValue(kSettingsGroupPublicGroup + "/Published", travexFolderPath());
        model->qmlSelectUserHome();  // lists the home folder, as the user opening it would
        QTravexFile* target = model->folderAt(folder);
        QVERIFY(target);
        const QStringList before = childNames(target);

        model->onSendFile(fileMap(folder, name, "node-1", isDir, "1", group));
        QTravexFile* item = target->childByName(name);
        // A row is entered exactly when it has no refusal text, and the entered item then carries
        // node-1 as an owner.
        QCOMPARE(item && item->hasOwner("node-1"), refusal.isEmpty());
        if (!refusal.isEmpty()) {
            // A refused map leaves the target's children as they were and logs its reason after
            // "file map dropped (".
            QCOMPARE(childNames(target), before);
            QVERIFY(LogCapture::Of("travex").Contains("file map dropped (" + refusal.toStdString()));
        }
    }

    void removeOwnerWalksTheTree()
    {
        model->onSendFile(fileMap(teamFolder(), "sub", "node-1", true, ""));
        model->onSendFile(fileMap(teamFolder() + "sub/", "one.txt", "node-1"));
        model->onSendFile(fileMap(teamFolder() + "sub/", "two.txt", "node-1"));
        model->onSendFile(fileMap(teamFolder() + "sub/", "two.txt", "node-2"));
        model->onSendFile(fileMap(teamFolder(), "top.txt", "node-1"));
        model->onOpenGroupLocation(teamFolder() + "sub/");
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);

        // removeOwner walks the whole tree and removes what node-1 alone held. The open folder sub
        // is among those items, so the current item becomes null and no files remain.
        model->removeOwner("node-1");
        QTravexFile* sub = team->childByName("sub");
        QVERIFY(!sub);  // the folder was only node-1's; node-2's file went with it
        QCOMPARE(childNames(team), QStringList());
        QVERIFY(!model->currentItem());
        QCOMPARE(model->fileCount(), 0);
    }

    void removeOwnerKeepsSharedFolders()
    {
        model->onSendFile(fileMap(teamFolder(), "sub", "node-1", true, ""));
        model->onSendFile(fileMap(teamFolder(), "sub", "node-2", true, ""));
        model->onSendFile(fileMap(teamFolder() + "sub/", "one.txt", "node-1"));
        model->onSendFile(fileMap(teamFolder() + "sub/", "two.txt", "node-2"));
        model->onOpenGroupLocation(teamFolder() + "sub/");
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        // sub is shared, so it stays open. Only one.txt goes, as one rowsRemoved in the current
        // view, leaving one row.
        model->removeOwner("node-1");
        QCOMPARE(childNames(team->childByName("sub")), QStringList{"two.txt"});
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model->rowCount(), 1);
    }

    void historyKeepsTenEntries()
    {
        // Twelve folders are opened in turn. The history keeps ten, dropping f0 and f1, and the
        // index stays on the newest entry.
        for (int i = 0; i < 12; ++i) {
            const QString name = QString("f%1").arg(i);
            model->onSendFile(fileMap(teamFolder(), name, "node-1", true, ""));
            model->onOpenGroupLocation(teamFolder() + name + "/");
        }
        QCOMPARE(model->history().size(), 10);
        QCOMPARE(model->history().index(), 9);
        QCOMPARE(model->currentItem()->name(), QString("f11"));
        QCOMPARE(model->history().folderAt(0)->name(), QString("f2"));
        // qmlGoDown answers 0 at the newest entry, since there is nothing ahead.
        QCOMPARE(model->qmlGoDown(), 0);

        // Opening the same folder again adds nothing.
        model->onOpenGroupLocation(teamFolder() + "f11/");
        QCOMPARE(model->history().size(), 10);
    }

    void historyBackBackOpenDiscardsForward()
    {
        for (const char* name : {"a", "b", "c", "d"}) {
            model->onSendFile(fileMap(teamFolder(), name, "node-1", true, ""));
            model->onOpenGroupLocation(teamFolder() + name + "/");
        }
        QSignalSpy path(model.get(), &QTravexFileModel::pathChanged);
        QSignalSpy search(model.get(), &QTravexFileModel::searchGroup);
        // Each step back emits pathChanged with the folder's path and emits searchGroup once, so
        // two steps give two searchGroup signals.
        model->qmlPrevItem();
        model->qmlPrevItem();
        QCOMPARE(model->currentItem()->name(), QString("b"));
        QCOMPARE(path.last().at(0).toString(), teamFolder() + "b/");
        QCOMPARE(search.count(), 2);
        model->qmlNextItem();
        QCOMPARE(model->currentItem()->name(), QString("c"));
        // Back on b again, with c and d still ahead.
        model->qmlPrevItem();

        model->onSendFile(fileMap(teamFolder(), "e", "node-1", true, ""));
        // Opening a folder from the middle drops everything ahead, leaving a b e: three entries,
        // with e at index 2.
        model->onOpenGroupLocation(teamFolder() + "e/");
        QCOMPARE(model->history().size(), 3);
        QCOMPARE(model->history().pathAt(2), teamFolder() + "e/");
        QCOMPARE(model->qmlGoDown(), 0);
        model->qmlNextItem();  // nothing forward
        QCOMPARE(model->currentItem()->name(), QString("e"));
    }

    void goUpAndDown()
    {
        QSignalSpy select(model.get(), &QTravexFileModel::selectGroupLocation);
        // With no current folder, qmlGoUp answers -1 and emits selectGroupLocation once.
        QCOMPARE(model->qmlGoUp(), -1);
        QCOMPARE(select.count(), 1);

        model->onSendFile(fileMap(teamFolder(), "sub", "node-1", true, ""));
        model->onOpenGroupLocation(teamFolder());
        // Row 0 of Team is sub. qmlGoUp answers 1 when it moves to the parent, and qmlGoDown
        // answers 1 when it comes back down.
        model->qmlOpenDirectory(0);
        QCOMPARE(model->currentItem()->name(), QString("sub"));
        QCOMPARE(model->qmlGoUp(), 1);
        QCOMPARE(model->currentItem(), team);
        QCOMPARE(model->qmlGoDown(), 1);
        QCOMPARE(model->currentItem()->name(), QString("sub"));

        // Back in history to a folder that is not the parent: no going up.
        model->onSendFile(fileMap(teamFolder() + "sub/", "deeper", "node-1", true, ""));
        model->onOpenGroupLocation(travexFolderPath());
        model->onOpenGroupLocation(teamFolder() + "sub/deeper/");
        QCOMPARE(model->qmlGoUp(), -1);
    }

    void destroyingCurrentFolderClearsItAndItsHistory()
    {
        for (const char* name : {"a", "b", "c"}) {
            model->onSendFile(fileMap(teamFolder(), name, "node-1", true, ""));
            model->onOpenGroupLocation(teamFolder() + name + "/");
        }
        model->onOpenGroupLocation(teamFolder() + "a/");  // history: a b c a, index 3
        QSignalSpy current(model.get(), &QTravexFileModel::currentItemChanged);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        // Removing a deletes the folder, so both of its history entries go. "a b c a" becomes "b
        // c", and index 3 becomes 1, on c.
        model->onSendFile(withAction(fileMap(teamFolder(), "a", "node-1", true, ""), 2));
        // The current folder a is gone, so currentItem is null after one currentItemChanged, and
        // the view is reset to no rows.
        QVERIFY(!model->currentItem());
        QCOMPARE(current.count(), 1);
        QVERIFY(reset.count() >= 1);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->history().size(), 2);
        QVERIFY(model->history().contains(model->history().index()));
        QCOMPARE(model->history().index(), 1);
        model->qmlPrevItem();
        QCOMPARE(model->currentItem()->name(), QString("b"));
        // Stepping back and forward now moves only over b and c. A second step forward past the
        // end stays on c.
        model->qmlNextItem();
        QCOMPARE(model->currentItem()->name(), QString("c"));
        model->qmlNextItem();
        QCOMPARE(model->currentItem()->name(), QString("c"));

        // A file QML made current goes the same way.
        model->onSendFile(fileMap(teamFolder(), "f.txt"));
        model->setCurrentItem(model->findFile(teamFolder() + "f.txt"));
        // Removing the file clears it as current, just as with a folder.
        model->onSendFile(withAction(fileMap(teamFolder(), "f.txt"), 2));
        QVERIFY(!model->currentItem());
    }

    void groupFolderRemovalDestroysSubtree()
    {
        model->onSendFile(fileMap(teamFolder(), "sub", "node-1", true, ""));
        for (int i = 0; i < 20; ++i)
            model->onSendFile(fileMap(teamFolder() + "sub/", QString("f%1.txt").arg(i), "node-1"));
        model->onOpenGroupLocation(teamFolder() + "sub/");
        QCOMPARE(model->fileCount(), 20);
        QSignalSpy path(model.get(), &QTravexFileModel::pathChanged);
        // Removing the workgroup destroys its whole subtree. Counts drop to 0, both folders vanish
        // from lookup and the current folder goes. Each of the twenty file paths joins the stop
        // list, the path is announced as empty, and the history is cleared.
        model->removeGroupFolder("Team");
        QCOMPARE(model->fileCount(), 0);
        QVERIFY(!model->folderAt(teamFolder()));
        QVERIFY(!model->folderAt(teamFolder() + "sub/"));
        QVERIFY(!model->currentItem());
        QCOMPARE(model->stopList().size(), 20);
        QCOMPARE(path.last().at(0).toString(), QString());
        QCOMPARE(model->history().size(), 0);
    }

    void rowSlotsOutOfRangeAreNoOps()
    {
        QVERIFY(!model->getAt(0));  // no current folder
        model->onSendFile(fileMap(teamFolder(), "a.txt"));
        model->onOpenGroupLocation(teamFolder());
        // With one row, -1, 1 and 1000 are all out of range. Each slot must do nothing, leaving
        // row 0 and the current folder as they were, while getAt logs a warning naming the row.
        for (int row : {-1, 1, 1000}) {
            QVERIFY(!model->getAt(row));
            QCOMPARE(model->getFileName(row), QString());
            model->qmlOpenDirectory(row);
            model->qmlDownloadFile(row);
            model->qmlRenameFile(row, "b.txt");
            model->qmlRemoveFile(row);
        }
        QCOMPARE(model->getFileName(0), QString("a.txt"));
        QCOMPARE(model->qmlCount(), 1);
        QVERIFY(LogCapture::Of("travex").Contains("Warn  QTravexFileModel::getAt: no row 1000"));
        QCOMPARE(model->currentItem(), team);
    }

    void downloadRequestsCollectRemoteFiles()
    {
        model->onSendFile(fileMap(teamFolder(), "sub", "node-1", true, ""));
        model->onSendFile(fileMap(teamFolder() + "sub/", "x.txt", "node-1"));
        model->onSendFile(fileMap(teamFolder() + "sub/", "busy.txt", "node-1"));
        model->onSendFile(fileMap(teamFolder(), "mine.txt", ""));
        model->onSendFile(fileMap(teamFolder(), "y.txt", "node-1"));
        // busy.txt is already downloading before the group request.
        team->childByName("sub")->childByName("busy.txt")->startDownloading();
        model->onOpenGroupLocation(teamFolder());
        QSignalSpy spy(model.get(), &QTravexFileModel::sendDownloadFiles);
        // qmlDownloadGroup sends one sendDownloadFiles signal holding y.txt and then x.txt from
        // sub. mine.txt is local and busy.txt is already running, so both are left out.
        model->qmlDownloadGroup();
        QCOMPARE(spy.count(), 1);
        const auto files = spy.first().at(0).value<QList<QTravexFile*>>();
        QStringList names;
        for (QTravexFile* file : files)
            names << file->name();
        QCOMPARE(names, (QStringList{"y.txt", "x.txt"}));

        model->qmlDownloadFile(1);  // mine.txt: local, nothing to fetch
        QCOMPARE(spy.count(), 1);
        // Team's rows are sub, mine.txt and y.txt, so row 2 is y.txt, which sends a second
        // request.
        model->qmlDownloadFile(2);
        QCOMPARE(spy.count(), 2);
        QVERIFY(LogCapture::Of("travex").Contains("QTravexFileModel::qmlDownloadFile Called download()"));
    }

    void locationsAndLocalFolders()
    {
        const QString home = QDir::homePath();
        QDir().mkpath(home + "/Work/inner");
        touch(home + "/Work/a.txt");
        // .hidden is there to show that a local listing skips hidden entries.
        touch(home + "/Work/.hidden");
        const QList<QTravexFile*> roots = model->roots();
        // At the start the roots are the home folder and the data root, in that order.
        QCOMPARE(roots.size(), 2);
        QCOMPARE(roots.first(), model->homeItem());
        QCOMPARE(model->homeItem()->fullPath(), home + "/");
        QCOMPARE(model->dataRootItem()->name(), QString("Trav.ex"));
        QVERIFY(model->homeItem()->openLocal() && model->homeItem()->isDir() && model->homeItem()->isLocal());

        QSignalSpy local(model.get(), &QTravexFileModel::openedLocal);
        // Adding a location with true also opens it. It becomes a third root, openedLocal(true) is
        // emitted, and the disk listing becomes the current children: a.txt and inner, without
        // .hidden.
        model->onLocationChange(home + "/Work/", true);
        QCOMPARE(model->roots().size(), 3);
        QCOMPARE(local.count(), 1);
        QVERIFY(local.first().at(0).toBool());
        QCOMPARE(model->currentItem()->name(), QString("Work"));
        QCOMPARE(childNames(model->currentItem()), (QStringList{"a.txt", "inner"}));
        QVERIFY(LogCapture::Of("travex").Contains(" OPENED AS LOCAL"));

        // Opening a listed subfolder lists it from the disk too; opening a local file goes to the desktop.
        QStringList opened;
        // The shell opener is replaced, so opening a local file is recorded here instead of being
        // handed to the desktop.
        model->setShellOpener([&opened](const QString& path) { opened << path; });
        QTravexFile* a = model->currentItem()->childByName("a.txt");
        a->setIsNewFile(true);
        // Row 0 is a.txt: opening it passes its full path to the opener and clears its new flag.
        // Row 1 is inner, which becomes current.
        model->qmlOpenDirectory(0);
        QCOMPARE(opened, QStringList{home + "/Work/a.txt"});
        QVERIFY(!a->isNewFile());
        model->qmlOpenDirectory(1);
        QCOMPARE(model->currentItem()->name(), QString("inner"));

        QSignalSpy select(model.get(), &QTravexFileModel::selectGroupLocation);
        // onLocationChange with false emits selectGroupLocation only when the location is the
        // current one, and onSelectCloud makes it so.
        model->onLocationChange(home + "/Work/", false);
        QCOMPARE(select.count(), 0);  // not the current folder
        model->onSelectCloud(home + "/Work/");
        model->onLocationChange(home + "/Work/", false);
        QCOMPARE(select.count(), 1);

        // A second model reads stored locations.
        setSettingValue(kSettingsGroupLocations, "Work", home + "/Work/");
        QTravexFileModel other(nullptr, nullptr, nullptr, quietIntervals());
        other.initLocations();
        // The stored location comes between the home folder and the data root.
        QCOMPARE(other.roots().size(), 3);
        QCOMPARE(other.roots().at(1)->fullPath(), home + "/Work/");
        QCOMPARE(other.roots().at(2), other.dataRootItem());
        // qmlSelectUserHome and qmlSelectTravexHome make the home item and the data root current.
        other.qmlSelectUserHome();
        QCOMPARE(other.currentItem(), other.homeItem());
        other.qmlSelectTravexHome();
        QCOMPARE(other.currentItem(), other.dataRootItem());
    }

    void renameRefusesBadNamesAndNeverOverwrites()
    {
        const QString work = QDir::homePath() + "/Rename";
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        touch(work + "/a.txt", "first");
        touch(work + "/b.txt", "second");
        model->onLocationChange(work + "/", true);
        QCOMPARE(model->qmlCount(), 2);

        // Names that climb out, hold a separator, are "..", or are empty are all refused. a.txt
        // stays, and nothing lands in the home folder.
        for (const QString& bad : {QString("../escape.txt"), QString("x/y"), QString(".."), QString("")})
            model->qmlRenameFile(0, bad);
        QVERIFY(QFile::exists(work + "/a.txt"));
        QVERIFY(!QFile::exists(QDir::homePath() + "/escape.txt"));

        // Renaming onto an existing name is refused: b.txt keeps "second" and a.txt is still
        // there.
        model->qmlRenameFile(0, "b.txt");
        QCOMPARE(testenv::readFile((work + "/b.txt").toStdString()), std::string("second"));
        QVERIFY(QFile::exists(work + "/a.txt"));

        QElapsedTimer timer;
        timer.start();
        model->qmlRenameFile(0, "c.txt");
        QVERIFY(timer.elapsed() < 900);  // the GUI thread is not held up
        // After the rename both the disk and the tree show c.txt holding "first", with still two
        // children.
        QVERIFY(!QFile::exists(work + "/a.txt"));
        QCOMPARE(testenv::readFile((work + "/c.txt").toStdString()), std::string("first"));
        QCOMPARE(childNames(model->currentItem()).size(), 2);
        QVERIFY(model->currentItem()->childByName("c.txt"));
        QVERIFY(!model->currentItem()->childByName("a.txt"));
    }

    // Delete moves the row's file or folder, in a workgroup or in a folder of the user's own, to the desktop's
    // trash, from where it can be restored.
    void removeFileMovesToTheTrash()
    {
        // The trash is the Trash folder under GenericDataLocation, with files/ for the contents
        // and info/ for the .trashinfo records.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/";
        QDir(trash).removeRecursively();
        // A successful delete sends no notification, so the count is still 0 at the end.
        QSignalSpy notes(model.get(), qOverload<int, QString, QObject*>(&QTravexFileModel::sendNotification));

        QVERIFY(QDir().mkpath(teamFolder()));
        touch(teamFolder() + "mine.txt", "mine");
        model->onSendFile(fileMap(teamFolder(), "mine.txt", ""));
        model->onOpenGroupLocation(teamFolder());
        // A local file in a workgroup moves into files/ and gets an info record holding its
        // original Path.
        model->qmlRemoveFile(0);
        QVERIFY(!QFile::exists(teamFolder() + "mine.txt"));
        QCOMPARE(readFile(trash + "files/mine.txt"), QByteArray("mine"));
        QVERIFY(readFile(trash + "info/mine.txt.trashinfo").contains("Path="));

        const QString work = QDir::homePath() + "/Remove";
        QDir(work).removeRecursively();
        QDir().mkpath(work + "/full");
        touch(work + "/full/keep.txt", "keep");
        touch(work + "/a.txt", "a");
        model->onLocationChange(work + "/", true);
        QCOMPARE(childNames(model->currentItem()), (QStringList{"a.txt", "full"}));
        model->qmlRemoveFile(0);
        QCOMPARE(readFile(trash + "files/a.txt"), QByteArray("a"));
        QCOMPARE(childNames(model->currentItem()), QStringList{"full"});
        model->qmlRemoveFile(0);  // a whole folder: it can come back from the trash as it was
        QCOMPARE(readFile(trash + "files/full/keep.txt"), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(work + "/full"));
        QVERIFY(model->currentItem()->children().isEmpty());
        QCOMPARE(notes.count(), 0);
    }

    // What cannot go to the trash stays where it is and is told to the user, naming it, with an Error line:
    // a file that is not on this disk, a trash that cannot be used, a workgroup folder itself.
    void removeFileThatCannotGoToTheTrash()
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Each case pairs a label, an optional blocker path and the reason the notification must
        // give.
        struct Case
        {
            const char* what;
            QString blocker;  // made a plain file so the trash cannot be set up there
            QString reason;
        };
        const QList<Case> cases = {
            {"not on this disk", "", "it is not there any more"},
            {"trash folder blocked", data + "/Trash/files", "it cannot be moved to the trash"},
            // Qt would then move the file into the working folder and call that a success.
            {"trash blocked", data + "/Trash", "the trash cannot be used"},
            {"workgroup folder", "", "workgroup folders are removed with their workgroup"},
        };
        QVERIFY(QDir().mkpath(teamFolder()));
        for (const Case& c : cases) {
            // The trash is reset each round, whether the previous case left it as a folder or as a
            // plain file.
            QDir(data + "/Trash").removeRecursively();
            QFile::remove(data + "/Trash");
            if (!c.blocker.isEmpty()) {
                // The blocker's parent is created and the blocker itself is a plain file, so the
                // trash folder cannot be made at that spot.
                QDir().mkpath(QFileInfo(c.blocker).path());
                touch(c.blocker);
            }
            QString name = "stays.txt";
            QString path = teamFolder() + name;
            if (QByteArray(c.what) == "not on this disk") {
                // remote.txt is offered only by a peer and is not on this disk.
                name = "remote.txt";
                path = teamFolder() + name;
                model->onSendFile(fileMap(teamFolder(), name));
                model->onOpenGroupLocation(teamFolder());
            } else if (QByteArray(c.what) == "workgroup folder") {
                // The workgroup folder is deleted from the data root's listing, with a file inside
                // so that it is not empty.
                name = "Team";
                path = teamFolder();
                touch(teamFolder() + "inside.txt");
                model->qmlSelectTravexHome();
            } else {
                touch(path, "stays");
                model->onSendFile(fileMap(teamFolder(), name, ""));
                model->onOpenGroupLocation(teamFolder());
            }
            // The row is found by name. getFileName gives an empty string past the end, so the
            // loop stops at qmlCount() when the name is missing, and the next check then fails.
            int row = 0;
            while (model->getFileName(row) != name && row < model->qmlCount())
                ++row;
            QVERIFY2(row < model->qmlCount(), c.what);
            LogCapture::Of("travex").Clear();
            QSignalSpy notes(model.get(), qOverload<int, QString, QObject*>(&QTravexFileModel::sendNotification));
            model->qmlRemoveFile(row);

            QCOMPARE(notes.count(), 1);
            // The notification's text names the item in quotes and gives the case's reason.
            QCOMPARE(notes.at(0).at(1).toString(), '"' + name + "\" was not deleted: " + c.reason + ".");
            QVERIFY2(LogCapture::Of("travex").Contains("Error Remove file exception: "), c.what);
            // Every item except the remote file must still be on disk.
            if (QByteArray(c.what) != "not on this disk")
                QVERIFY2(QFileInfo::exists(path), c.what);
            // Nothing may land in a "files" folder under the working folder.
            QVERIFY2(!QFileInfo::exists(QDir::currentPath() + "/files/" + name), c.what);
            // stays.txt is deleted so the next case starts without it.
            QFile::remove(teamFolder() + "stays.txt");
        }
        QDir(data + "/Trash").removeRecursively();
        QFile::remove(data + "/Trash");
    }

    void selectFileOpensItsFolder()
    {
        model->onSendFile(fileMap(teamFolder(), "sub", "node-1", true, ""));
        model->onSendFile(fileMap(teamFolder() + "sub/", "a.txt"));
        model->onSendFile(fileMap(teamFolder() + "sub/", "b.txt"));
        QSignalSpy path(model.get(), &QTravexFileModel::pathChanged);
        // qmlSelectFile opens the file's folder and answers the file's row in it: b.txt comes
        // after a.txt, so it is row 1. A null file answers -1.
        QCOMPARE(model->qmlSelectFile(fileAt(teamFolder() + "sub/b.txt")), 1);
        QCOMPARE(model->currentItem()->name(), QString("sub"));
        QCOMPARE(path.last().at(0).toString(), teamFolder() + "sub/");
        QCOMPARE(model->qmlSelectFile(nullptr), -1);
    }

    void stateDump()
    {
        model->onSendFile(fileMap(teamFolder(), "a.txt"));
        const QString text = QString::fromStdString(model->printState());
        // The dump starts with the counts (here one file and three folders), then a sample of full
        // file info, and a.txt's line appears only once.
        QVERIFY2(text.startsWith("FILES     \n  - files count: 1\n  - dirs count: 3\n\n-\nFULL FILE INFO SAMPLE: "),
                 qPrintable(text.left(200)));
        QVERIFY(text.contains("                FILE: a.txt\n"));
        QCOMPARE(text.count("FILE: a.txt"), 1);

        // The text made later, on another thread, from the copy taken now: what changes meanwhile is not in it.
        const std::function<std::string()> copy = model->stateText();
        model->onSendFile(fileMap(teamFolder(), "later.txt"));
        std::string later;
        // stateText returns a function that holds a snapshot. Run on another thread after
        // later.txt was added, it still gives the earlier text, while printState now lists
        // later.txt.
        std::thread([&] { later = copy(); }).join();
        QCOMPARE(QString::fromStdString(later), text);
        QVERIFY(QString::fromStdString(model->printState()).contains("FILE: later.txt\n"));
    }
};

TRAVEX_QTEST_MAIN(TestQTravexFileModel)
#include "tst_qtravexfilemodel.moc"
