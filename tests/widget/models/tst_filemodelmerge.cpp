// A peer's full index merged into the file model: what the model already holds as it is stays untouched
// (no rows, no signals, no download entered again), what changed is updated, what the peer no longer
// offers loses it (a slice of the event loop at a time, rows in ranges), and an index cut short removes
// nothing.
#include "filemodelfixture.h"
#include "qtravexfile.h"
#include "qtravexfilemodel.h"
#include "travexutils.h"

#include "logcapture.h"
#include "testenv.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QSet<QTravexFile*> itemsOf(const QList<QPointer<QTravexFile>>& items)
{
    QSet<QTravexFile*> set;
    for (const QPointer<QTravexFile>& item : items)
        set.insert(item.data());
    return set;
}

// A map of a peer's full index: as the parser makes it, without "action".
RemoteFileMap indexMap(const QString& folder, const QString& name, const QString& owner, bool isDir = false,
                       const QString& size = "12")
{
    RemoteFileMap map = fileMap(folder, name, owner, isDir, size);
    map.remove("action");
    return map;
}

// Team's own node, then `folders` folders of `filesPerFolder` files each.
QList<RemoteFileMap> teamIndex(const QString& owner, int folders, int filesPerFolder)
{
    QList<RemoteFileMap> maps{indexMap(travexFolderPath(), "Team", owner, true, "4096")};
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("folder %1").arg(f);
        maps << indexMap(teamFolder(), folder, owner, true, "4096");
        for (int i = 0; i < filesPerFolder; ++i)
            maps << indexMap(teamFolder() + folder + "/", QStringLiteral("file %1.txt").arg(i), owner);
    }
    return maps;
}

}  // namespace

class TestFileModelMerge : public QObject
{
    Q_OBJECT

    RecordingDownloadQueue queue;
    std::unique_ptr<QTravexFileModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QTravexFile* team = nullptr;

    // The index's maps, then what it no longer offers taken away to the end.
    void publish(const QString& owner, const QList<RemoteFileMap>& maps, bool complete = true)
    {
        publishOnly(owner, maps, complete);
        while (model->sweepSlice()) {
        }
    }

    void publishOnly(const QString& owner, const QList<RemoteFileMap>& maps, bool complete = true)
    {
        model->onFullIndexBegin(owner, "Team");
        for (const RemoteFileMap& map : maps)
            model->onSendFile(map);
        model->onFullIndexEnd(owner, "Team", complete);
    }

    // Team's node and the files of these numbers in Team.
    static QList<RemoteFileMap> teamFiles(const QString& owner, const QList<int>& numbers)
    {
        QList<RemoteFileMap> maps{indexMap(travexFolderPath(), "Team", owner, true, "4096")};
        for (int i : numbers)
            maps << indexMap(teamFolder(), QStringLiteral("file %1.txt").arg(i), owner);
        return maps;
    }

    static QStringList fileNames(const QList<int>& numbers)
    {
        QStringList names;
        for (int i : numbers)
            names << QStringLiteral("file %1.txt").arg(i);
        return names;
    }

    QTravexFile* at(const QString& relative) const { return model->findFile(teamFolder() + relative); }

private slots:
    void init()
    {
        QSettings().clear();
        QDir(travexFolderPath()).removeRecursively();
        queue = RecordingDownloadQueue();
        model = std::make_unique<QTravexFileModel>(nullptr, &queue, nullptr, quietIntervals());
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->initLocations();
        model->addGroupFolder("Team");
        team = model->folderAt(teamFolder());
        QVERIFY(team);
        model->onOpenGroupLocation(teamFolder());
    }

    void cleanup()
    {
        tester.reset();
        model.reset();
    }

    // The same index published again: every item stays, nothing is signalled, nothing is entered again
    // for the download check.
    void anUnchangedIndexChangesNothing()
    {
        const QList<RemoteFileMap> index = teamIndex("node-1", 20, 100);
        publish("node-1", index);
        QCOMPARE(model->fileCount(), 2000);
        model->onOpenGroupLocation(teamFolder() + "folder 3/");
        const QSet<QTravexFile*> before = itemsOf(model->fileItems());
        const quint64 revision = model->fileRevision();
        const int newFiles = model->newFileCount();
        QTravexFile* deep = at("folder 17/file 99.txt");
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy sized(deep, &QTravexFile::sizeChanged);
        QSignalSpy timed(deep, &QTravexFile::modifiedTimeChanged);

        publish("node-1", index);
        QCOMPARE(inserted.count() + removed.count() + changed.count() + reset.count(), 0);
        QCOMPARE(sized.count() + timed.count(), 0);
        QCOMPARE(itemsOf(model->fileItems()), before);
        QCOMPARE(model->fileRevision(), revision);
        QCOMPARE(model->newFileCount(), newFiles);
        QCOMPARE(model->stopList(), QStringList());
    }

    // A changed index: equal entries untouched, changed ones updated in place, new ones added, and what
    // is gone loses this peer: it goes unless another peer offers it or it is on this device.
    void changesAreMergedAndWhatIsGoneLosesThePeer()
    {
        model->onSendFile(fileMap(teamFolder(), "mine.txt", ""));
        model->onSendFile(fileMap(teamFolder(), "shared.txt", "node-2"));
        publish("node-1", {indexMap(travexFolderPath(), "Team", "node-1", true), indexMap(teamFolder(), "a.txt", "node-1"),
                           indexMap(teamFolder(), "b.txt", "node-1"), indexMap(teamFolder(), "c.txt", "node-1"),
                           indexMap(teamFolder(), "shared.txt", "node-1"), indexMap(teamFolder(), "mine.txt", "node-1"),
                           indexMap(teamFolder(), "docs", "node-1", true),
                           indexMap(teamFolder() + "docs/", "d.txt", "node-1")});
        QTravexFile* a = at("a.txt");
        QTravexFile* b = at("b.txt");
        QCOMPARE(childNames(team), (QStringList{"mine.txt", "shared.txt", "a.txt", "b.txt", "c.txt", "docs"}));
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

        RemoteFileMap movedA = indexMap(teamFolder(), "a.txt", "node-1");
        movedA.insert("remotePath", "/peer/moved/a.txt");
        RemoteFileMap editedB = indexMap(teamFolder(), "b.txt", "node-1", false, "4096");
        editedB.insert("checksum", "d41d8cd98f00b204e9800998ecf8427e");
        editedB.insert("modifiedTime", "2016-01-02T03:04:05");
        publish("node-1", {indexMap(travexFolderPath(), "Team", "node-1", true), movedA, editedB,
                           indexMap(teamFolder(), "new.txt", "node-1")});

        QCOMPARE(childNames(team), (QStringList{"mine.txt", "shared.txt", "a.txt", "b.txt", "new.txt"}));
        QCOMPARE(at("a.txt"), a);
        QCOMPARE(a->owners(), (QList<QPair<QString, QString>>{{"node-1", "/peer/moved/a.txt"}}));
        QCOMPARE(at("b.txt"), b);
        QCOMPARE(b->fileSize(), 4096ULL);
        QCOMPARE(b->checksum(), QString("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(b->modifiedTime(), QDateTime(QDate(2016, 1, 2), QTime(3, 4, 5)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), b->row());
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count(), 1);  // c.txt and docs (emptied first), neighbours, in one range
        QVERIFY(!at("docs/d.txt"));
        QCOMPARE(at("shared.txt")->owners(), (QList<QPair<QString, QString>>{{"node-2", "/peer/node-2/shared.txt"}}));
        QVERIFY(at("mine.txt")->isLocal());
        QVERIFY(!at("mine.txt")->hasOwner("node-1"));
        QVERIFY(team->hasOwner("node-1"));
        // Downloads of what went are withdrawn at the next check.
        QStringList stopped = model->stopList();
        stopped.sort();
        QCOMPARE(stopped, (QStringList{teamFolder() + "c.txt", teamFolder() + "docs/d.txt"}));
    }

    // An index an error cut short says nothing about what it did not reach; another peer's or workgroup's
    // pass is its own.
    void anIndexCutShortRemovesNothing()
    {
        publish("node-1", teamIndex("node-1", 2, 3));
        publish("node-2", teamIndex("node-2", 1, 1));
        publish("node-1", teamIndex("node-1", 1, 1), false);
        QCOMPARE(model->fileCount(), 6);
        QVERIFY(at("folder 1/file 2.txt")->hasOwner("node-1"));

        model->onFullIndexBegin("node-1", "Team");
        model->onFullIndexBegin("node-1", "Lab");
        model->onSendFile(indexMap(teamFolder(), "late.txt", "node-1"));
        model->onFullIndexEnd("node-1", "Lab", true);
        model->onFullIndexEnd("node-1", "Team", true);
        QTRY_VERIFY(!model->isSweeping());
        // node-2 still offers folder 0 and its file; the rest was node-1's alone.
        QCOMPARE(childNames(team), (QStringList{"folder 0", "late.txt"}));
        QCOMPARE(model->fileCount(), 2);
    }

    // A name that was a file and is now a folder (or the other way) is made anew when only this peer
    // offered it; a local file of that name is left as it is.
    void aFileThatBecameAFolderIsMadeAnew()
    {
        model->onSendFile(fileMap(teamFolder(), "here", ""));
        publish("node-1", {indexMap(travexFolderPath(), "Team", "node-1", true), indexMap(teamFolder(), "x", "node-1"),
                           indexMap(teamFolder(), "here", "node-1")});
        QVERIFY(!team->childByName("x")->isDir());
        publish("node-1", {indexMap(travexFolderPath(), "Team", "node-1", true),
                           indexMap(teamFolder(), "x", "node-1", true, "4096"), indexMap(teamFolder() + "x/", "in.txt", "node-1"),
                           indexMap(teamFolder(), "here", "node-1", true, "4096")});
        QVERIFY(team->childByName("x")->isDir());
        QVERIFY(at("x/in.txt"));
        QVERIFY(!team->childByName("here")->isDir());
        QVERIFY(team->childByName("here")->isLocal());
    }

    // What the peer no longer offers leaves the shown folder in ranges of rows, one signal per range,
    // and a folder not shown in one pass over its list; the tester checks every step.
    void rowsGoInRanges_data()
    {
        QTest::addColumn<QList<int>>("kept");
        QTest::addColumn<QList<int>>("ranges");  // first and last row of each removal as told
        QTest::newRow("every other") << QList<int>{1, 3, 5, 7} << QList<int>{0, 0, 1, 1, 2, 2, 3, 3};
        QTest::newRow("all") << QList<int>{} << QList<int>{0, 7};
        QTest::newRow("none") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << QList<int>{};
        QTest::newRow("two runs") << QList<int>{2, 3, 7} << QList<int>{0, 1, 2, 4};
    }
    void rowsGoInRanges()
    {
        QFETCH(QList<int>, kept);
        QFETCH(QList<int>, ranges);
        const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7};
        for (const bool shown : {true, false}) {
            cleanup();
            init();
            if (!shown)
                model->qmlSelectTravexHome();
            publish("node-1", teamFiles("node-1", all));
            QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
            publish("node-1", teamFiles("node-1", kept));
            QList<int> told;
            for (const QList<QVariant>& signal : removed)
                told << signal.at(1).toInt() << signal.at(2).toInt();
            QCOMPARE(told, shown ? ranges : QList<int>{});
            QCOMPARE(childNames(team), fileNames(kept));
            QCOMPARE(model->fileCount(), kept.size());
            QCOMPARE(model->stopList().size(), all.size() - kept.size());
        }
    }

    // The work is split: with no time to spare, each slice does one step and the events run in between.
    // What comes between slices is taken into account: a row removed before the sweep's place does not
    // make it skip one, what the peer names again or newly offers stays, and a folder that goes ends its
    // part of the sweep.
    void theSweepRunsInSlices()
    {
        model->setSweepSliceMs(0);
        QList<int> all, kept;
        for (int i = 0; i < 40; ++i) {
            all << i;
            if (i < 20 && i % 2 == 0)
                kept << i;
        }
        publish("node-1", teamFiles("node-1", all));
        model->onSendFile(fileMap(teamFolder(), "mine.txt", ""));

        publishOnly("node-1", teamFiles("node-1", kept));
        QVERIFY(model->isSweeping());
        QCOMPARE(model->fileCount(), 41);
        // On until the odd files below 20 and file 20 are gone: from here on, every file it looks at goes.
        int slices = 0;
        while (model->fileCount() > 41 - 11) {
            QVERIFY(model->sweepSlice());
            ++slices;
        }
        // Between slices: a change message takes file 0 (before the sweep's place), another names file 39
        // again, a third offers a new file.
        model->onSendFile(withAction(fileMap(teamFolder(), "file 0.txt", "node-1"), 2));
        model->onSendFile(fileMap(teamFolder(), "file 39.txt", "node-1"));
        model->onSendFile(fileMap(teamFolder(), "late.txt", "node-1"));
        while (model->sweepSlice())
            ++slices;
        QVERIFY(slices >= 40);
        QCOMPARE(childNames(team), QStringList(fileNames(kept.mid(1)) << "file 39.txt" << "mine.txt" << "late.txt"));

        // A newer complete index of the same peer takes over from a sweep under way; a workgroup folder
        // removed meanwhile ends it.
        publishOnly("node-1", teamFiles("node-1", {2, 4}));
        QVERIFY(model->sweepSlice());
        publishOnly("node-1", teamFiles("node-1", {6, 8}));
        while (model->sweepSlice()) {
        }
        QCOMPARE(childNames(team), (QStringList{"file 6.txt", "file 8.txt", "mine.txt"}));
        publishOnly("node-1", teamFiles("node-1", {}));
        QVERIFY(model->sweepSlice());
        model->removeGroupFolder("Team");
        while (model->sweepSlice()) {
        }
        QCOMPARE(model->fileCount(), 0);
    }
};

TRAVEX_QTEST_MAIN(TestFileModelMerge)
#include "tst_filemodelmerge.moc"
