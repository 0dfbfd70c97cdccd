// Downloads a full disk stopped: when they come back (what fits, smallest first, a few at a time, one at a
// time while the free space cannot be read) and when a full disk counts as new, to be told again.
#include "downloadspacewait.h"
#include "testenv.h"

#include <QSignalSpy>
#include <QtTest>

class TestDownloadSpaceWait : public QObject
{
    Q_OBJECT

    qint64 free = 0;

    DownloadSpaceTiming timing(int maxResumed = 3)
    {
        DownloadSpaceTiming t;
        t.probeMs = 3600000;  // probed by hand
        t.maxResumed = maxResumed;
        t.reserveBytes = 100;
        return t;
    }

    static QStringList taken(QSignalSpy& spy)
    {
        QStringList paths;
        for (const QVariantList& call : spy)
            paths += call.at(0).toStringList();
        spy.clear();
        return paths;
    }

private slots:
    // Files gone while they waited or ran brought back free their places: the slot, and the full state,
    // which is told as it begins and ends.
    void goneFilesLeaveTheWait()
    {
        qint64 freeBytes = qint64(1) << 40;
        QSet<QString> known{"a", "b", "c"};
        DownloadSpaceWait wait(timing(1), [&](const QString&) { return freeBytes; });
        wait.setKnown([&](const QString& path) { return known.contains(path); });
        QSignalSpy resumed(&wait, &DownloadSpaceWait::resume);
        QSignalSpy full(&wait, &DownloadSpaceWait::fullChanged);
        QVERIFY(wait.paused("a", 10));
        QVERIFY(!wait.paused("b", 20));
        QCOMPARE(full.count(), 1);
        QCOMPARE(full.at(0).at(0).toBool(), true);
        wait.probe();
        QCOMPARE(taken(resumed), QStringList{"a"});
        known.remove("a");  // its slot held b back
        wait.probe();
        QCOMPARE(taken(resumed), QStringList{"b"});
        known.remove("b");
        wait.probe();
        QCOMPARE(wait.waitingCount(), 0);
        QCOMPARE(full.count(), 2);
        QCOMPARE(full.at(1).at(0).toBool(), false);
        QVERIFY(wait.paused("c", 30));  // a new full disk, told again
    }

    void whatFitsComesBackSmallestFirst_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<int>("maxResumed");
        QTest::addColumn<QStringList>("expected");
        // Needs: a 50, b 300, c 1000, d 40 (reserve 100).
        QTest::newRow("no room") << qint64(120) << 3 << QStringList{};
        QTest::newRow("the smallest") << qint64(140) << 3 << QStringList{"d"};
        QTest::newRow("two smallest") << qint64(190) << 3 << QStringList{"d", "a"};
        QTest::newRow("all that fit") << qint64(1000) << 4 << QStringList{"d", "a", "b"};
        QTest::newRow("a few at a time") << (qint64(1) << 40) << 2 << QStringList{"d", "a"};
        QTest::newRow("free space unknown: one") << qint64(-1) << 3 << QStringList{"d"};
    }
    void whatFitsComesBackSmallestFirst()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(int, maxResumed);
        QFETCH(QStringList, expected);
        DownloadSpaceWait wait(timing(maxResumed), [&](const QString&) { return freeBytes; });
        QSignalSpy resumed(&wait, &DownloadSpaceWait::resume);
        wait.paused("a", 50);
        wait.paused("b", 300);
        wait.paused("c", 1000);
        wait.paused("d", 40);
        wait.probe();
        QCOMPARE(taken(resumed), expected);
        QCOMPARE(wait.waitingCount(), 4 - expected.size());
    }

    // While the free space cannot be read, the next one comes back only once the one before has ended.
    void unknownSpaceBringsThemBackOneByOne()
    {
        DownloadSpaceWait wait(timing(), [](const QString&) { return qint64(-1); });
        QSignalSpy resumed(&wait, &DownloadSpaceWait::resume);
        wait.paused("big", 900);
        wait.paused("small", 10);
        wait.probe();
        QCOMPARE(taken(resumed), QStringList{"small"});
        wait.probe();
        QVERIFY(taken(resumed).isEmpty());
        wait.ended("small");
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(taken(resumed), QStringList{"big"});
    }

    // One notice per full disk: a download stopped again while others wait or run brought back is the same
    // full disk; once all have ended, the next is a new one.
    void aFullDiskIsToldOnceUntilEverythingEnded()
    {
        free = 1 << 20;
        DownloadSpaceWait wait(timing(), [this](const QString&) { return free; });
        QSignalSpy resumed(&wait, &DownloadSpaceWait::resume);
        QVERIFY(wait.paused("a", 10));
        QVERIFY(!wait.paused("b", 10));
        wait.probe();
        QCOMPARE(taken(resumed), (QStringList{"a", "b"}));
        QVERIFY(!wait.paused("a", 5));  // brought back and full again
        QVERIFY(wait.waits("a"));
        wait.ended("b");
        wait.ended("a");
        QVERIFY(!wait.waits("a"));
        QVERIFY(wait.paused("c", 10));
        wait.clear();
        QVERIFY(wait.paused("c", 10));
    }
};

TRAVEX_QTEST_MAIN(TestDownloadSpaceWait)
#include "tst_downloadspacewait.moc"
