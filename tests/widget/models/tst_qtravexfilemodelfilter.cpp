// The file table's sorting proxy: every column sorts by its role, sizes as numbers, times as times, and
// row-based slots act on the row the user saw.
#include "filemodelfixture.h"
#include "qtravexfilemodel.h"
#include "qtravexfilemodelfilter.h"

#include "testenv.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestQTravexFileModelFilter : public QObject
{
    Q_OBJECT

private:
    // Owned through unique_ptr so that cleanup() can destroy the objects in a fixed order: the
    // tester first, then the proxy, then the model it watches.
    std::unique_ptr<QTravexFileModel> model;
    std::unique_ptr<QTravexFileModelFilter> filter;
    // Watches the proxy through every insert, reset and sort, and reports broken model invariants
    // as QtTest failures instead of aborting.
    std::unique_ptr<QAbstractItemModelTester> proxyTester;

    // Reads the proxy's rows from top to bottom and takes NameRole from column 0, so it gives
    // names in the order shown, not in model order.
    QStringList shownNames() const
    {
        QStringList names;
        for (int row = 0; row < filter->rowCount(); ++row)
            names << filter->index(row, 0).data(QTravexFileModel::NameRole).toString();
        return names;
    }

    // Builds a remote file map in the team folder owned by "node-1" as a plain file (the flag is
    // true only for the folder "sub" below). It then overrides the modification time and feeds the
    // map to the model as if the file had been received.
    void addFile(const QString& name, const QString& size, const QString& time)
    {
        RemoteFileMap map = fileMap(teamFolder(), name, "node-1", false, size);
        map.insert("modifiedTime", time);
        model->onSendFile(map);
    }

private slots:
    void init()
    {
        // Clears the stored settings so that nothing a previous test saved reaches this test.
        QSettings().clear();
        model = std::make_unique<QTravexFileModel>(nullptr, nullptr, nullptr, quietIntervals());
        filter = std::make_unique<QTravexFileModelFilter>();
        // The source is attached before the tester exists, so the tester's first check already
        // sees the four rows added below go through the proxy.
        filter->setSourceModel(model.get());
        proxyTester = std::make_unique<QAbstractItemModelTester>(
            filter.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->initLocations();
        model->addGroupFolder("Team");
        // The team folder is opened before any file is added, so every addFile below lands in the
        // folder the proxy shows.
        model->onOpenGroupLocation(teamFolder());
        // Name, size and time orders all differ; "10" and "9" would swap as text.
        addFile("b", "9", "2015-03-10T10:00:00");
        addFile("B", "10", "2014-01-01T00:00:00");
        addFile("a", "1000", "2016-06-01T00:00:00");
        // "c" has the same date as "b" but is one hour earlier, so time order must compare the
        // time of day and not only the date: B (2014), c (09:00), b (10:00), a (2016).
        addFile("c", "100", "2015-03-10T09:00:00");
    }

    void cleanup()
    {
        proxyTester.reset();
        filter.reset();
        model.reset();
    }

    void sortsEveryColumnByItsRole_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("names");
        // Column 1 is left out because it has no values to sort by. Name order ignores case, and
        // the tie between "B" and "b" goes by character code (66 before 98), so "B" comes first.
        QTest::newRow("name ascending") << 0 << int(Qt::AscendingOrder) << QStringList{"a", "B", "b", "c"};
        QTest::newRow("name descending") << 0 << int(Qt::DescendingOrder) << QStringList{"c", "b", "B", "a"};
        // Sizes 9, 10, 100, 1000 as numbers; as text this would be 10, 100, 1000, 9.
        QTest::newRow("size ascending") << 2 << int(Qt::AscendingOrder) << QStringList{"b", "B", "c", "a"};
        QTest::newRow("size descending") << 2 << int(Qt::DescendingOrder) << QStringList{"a", "c", "B", "b"};
        QTest::newRow("time ascending") << 3 << int(Qt::AscendingOrder) << QStringList{"B", "c", "b", "a"};
        QTest::newRow("time descending") << 3 << int(Qt::DescendingOrder) << QStringList{"a", "b", "c", "B"};
    }

    void sortsEveryColumnByItsRole()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, names);
        filter->sort(column, Qt::SortOrder(order));
        // The filter sorts by a role equal to the column number, so sorting column 2 makes role 2
        // the compare role.
        QCOMPARE(filter->compareRole(), column);
        QCOMPARE(shownNames(), names);
    }

    // Rows are never re-added here: each sort() must reorder the same rows, and returning to
    // column 0 must give the first order back.
    void changingTheRoleResorts()
    {
        filter->sort(0);
        QCOMPARE(shownNames(), (QStringList{"a", "B", "b", "c"}));
        filter->sort(2);
        QCOMPARE(shownNames(), (QStringList{"b", "B", "c", "a"}));
        filter->sort(3);
        QCOMPARE(shownNames(), (QStringList{"B", "c", "b", "a"}));
        filter->sort(0);
        QCOMPARE(shownNames(), (QStringList{"a", "B", "b", "c"}));
    }

    // Names sort as people read them: case aside, accents after their letter, numbers by value; a tie
    // (same letters, other case) goes by character code, so the order never depends on arrival.
    void namesSortAsPeopleReadThem()
    {
        // Every added file has the same size and time, so only the name decides where it goes.
        for (const QString& name : {QStringLiteral("Zolw"), QStringLiteral("file10"), QStringLiteral("caf\u00e9"),
                                    QStringLiteral("File9"), QStringLiteral("apple"), QStringLiteral("file2b"),
                                    QStringLiteral("cafe")})
            addFile(name, "1", "2015-01-01T00:00:00");
        filter->sort(0);
        // Numbers compare by value: file2b, File9, file10 (2 < 9 < 10). The accented "café"
        // follows plain "cafe".
        QCOMPARE(shownNames(), (QStringList{"a", "apple", "B", "b", "c", "cafe", QStringLiteral("caf\u00e9"), "file2b",
                                             "File9", "file10", "Zolw"}));
    }

    void staysSortedWhenRowsArriveAndFoldersChange()
    {
        filter->sort(2);
        // "d" has size 5, the smallest, so it must go to the top without an explicit re-sort.
        addFile("d", "5", "2015-01-01T00:00:00");
        QCOMPARE(shownNames(), (QStringList{"d", "b", "B", "c", "a"}));
        model->onSendFile(fileMap(teamFolder(), "sub", "node-1", true, ""));
        // qmlOpenDirectory takes a shown row, so the model row of "sub" is first mapped through
        // proxyRow.
        model->qmlOpenDirectory(filter->proxyRow(team()->childByName("sub")->row()));
        QCOMPARE(model->currentItem()->name(), QString("sub"));
        QCOMPARE(filter->rowCount(), 0);
        model->qmlPrevItem();
        // Back in the team folder: the four fixture files, "d" and the folder "sub".
        QCOMPARE(shownNames().size(), 6);
    }

    void equalAndMissingValuesCompareEqual()
    {
        // "e" ties with "b" on both size (9) and time.
        addFile("e", "9", "2015-03-10T10:00:00");
        filter->sort(1);  // no value in role 1: every pair equal
        QCOMPARE(filter->rowCount(), 5);
        filter->sort(2);
        // "b" and "e" are equal under the size sort, so their order between themselves is not
        // fixed. Sorting the pair lets the check hold either way.
        QStringList firstTwo = shownNames().mid(0, 2);
        firstTwo.sort();
        QCOMPARE(firstTwo, (QStringList{"b", "e"}));
    }

    void rowSlotsActOnTheRowShown()
    {
        const QString home = QDir::homePath() + "/Sorted";
        // Removing the folder first keeps files left from an earlier run out of the listing.
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        for (const auto& file : {qMakePair(QString("big.txt"), 500), qMakePair(QString("small.txt"), 5),
                                 qMakePair(QString("mid.txt"), 50)}) {
            QFile out(home + "/" + file.first);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // Sizes of 500, 5 and 50 bytes give a size order (small, mid, big) that differs from
            // the name order (big, mid, small).
            out.write(QByteArray(file.second, 'x'));
        }
        model->onLocationChange(home + "/", true);
        filter->sort(2, Qt::AscendingOrder);
        QCOMPARE(shownNames(), (QStringList{"small.txt", "mid.txt", "big.txt"}));
        // Model order is the disk listing (by name): big, mid, small.
        QCOMPARE(filter->sourceRow(0), 2);
        QCOMPARE(filter->proxyRow(2), 0);
        // Rows outside the table, past the end or negative, map to -1.
        QCOMPARE(filter->sourceRow(3), -1);
        QCOMPARE(filter->sourceRow(-1), -1);

        // While the proxy is attached, the model's row-based accessors take shown rows: row 0 is
        // small.txt and row 2 is big.txt, although both are stored the other way round.
        QCOMPARE(model->getFileName(0), QString("small.txt"));
        QCOMPARE(model->getAt(2)->name(), QString("big.txt"));
        model->qmlRemoveFile(0);  // the user deletes the first row shown: small.txt
        QVERIFY(!QFile::exists(home + "/small.txt"));
        QVERIFY(QFile::exists(home + "/big.txt"));
        QVERIFY(QFile::exists(home + "/mid.txt"));
        QCOMPARE(shownNames(), (QStringList{"mid.txt", "big.txt"}));

        // After the deletion the shown rows are mid.txt and big.txt, so row 1 is big.txt.
        model->qmlRenameFile(1, "renamed.txt");  // big.txt
        QVERIFY(QFile::exists(home + "/renamed.txt"));
        QVERIFY(QFile::exists(home + "/mid.txt"));

        // Only two rows remain, so shown row 2 yields no item.
        QVERIFY(!model->getAt(2));
        // qmlSelectFile answers with the shown row of the file it selects.
        QCOMPARE(model->qmlSelectFile(model->currentItem()->childByName("mid.txt")), 0);
    }

    void detachingTheProxyRestoresModelRows()
    {
        filter->sort(2);
        QCOMPARE(model->getFileName(0), QString("b"));
        // With the proxy detached, getFileName must still return names. In insertion order, model
        // rows 0 and 1 are "b" and "B".
        filter->setSourceModel(nullptr);
        QCOMPARE(model->getFileName(0), QString("b"));  // model row 0 is "b" as well
        QCOMPARE(model->getFileName(1), QString("B"));
    }

private:
    // Looks up the item of the team folder that init() opened.
    QTravexFile* team() const { return model->folderAt(teamFolder()); }
};

TRAVEX_QTEST_MAIN(TestQTravexFileModelFilter)
#include "tst_qtravexfilemodelfilter.moc"
