/*
 * Tests a folder watcher that turns bursts of file system events into one directoryChanged report
 * per folder. Each test builds a fresh tree under the test root and connects a QSignalSpy before
 * adding paths, so that no report is missed. It then changes files or folders and waits for the
 * reports. The tests also check how the watched list behaves: trailing slashes are stripped,
 * missing folders are refused, deleted folders drop out, renamed folders must be added again, and
 * removePath takes a folder off the list.
 */
#include "qtravexfolderwatcher.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestFolderWatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Many events of one burst come as one report per folder; content writes count, nested folders
    // report themselves.
    void burstIsReportedOncePerFolder()
    {
        // QTemporaryDir deletes the whole tree when it goes out of scope, and the XXXXXX template
        // gives each run its own folder.
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/w-XXXXXX");
        const QString dir = root.path() + "/G";
        QVERIFY(QDir().mkpath(dir + "/sub"));
        QFile existing(dir + "/edit.txt");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();

        QTravexFolderWatcher watcher;
        QSignalSpy spy(&watcher, &QTravexFolderWatcher::directoryChanged);
        // The trailing slash is passed on purpose: the directories() check below expects it
        // stripped, so the folder is listed once as plain dir.
        QVERIFY(watcher.addPath(dir + "/"));
        QVERIFY(watcher.addPath(dir + "/sub"));
        QVERIFY(!watcher.addPath(dir + "/missing"));
        QCOMPARE(watcher.directories(), QStringList({dir, dir + "/sub"}));

        // Each QFile closes when its loop iteration ends, so the 50 creations plus the append and
        // the nested file all land in quick succession.
        for (int i = 0; i < 50; ++i) {
            QFile file(dir + QString("/f%1").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        QVERIFY(existing.open(QIODevice::Append));
        existing.write("more");
        existing.close();
        QFile inner(dir + "/sub/i");
        QVERIFY(inner.open(QIODevice::WriteOnly));
        inner.close();

        // The burst must settle at exactly two reports. The extra 50 ms wait checks that no late
        // third report follows, so the events were really merged and not still arriving.
        QTRY_COMPARE(spy.count(), 2);
        QTest::qWait(50);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), dir);
        QCOMPARE(spy.at(1).at(0).toString(), dir + "/sub");

        // A file written in place (no entry created or removed) is reported too.
        spy.clear();
        // Truncate rewrites the existing file in place, so only its content changes and the folder
        // entry list stays the same.
        QVERIFY(existing.open(QIODevice::WriteOnly | QIODevice::Truncate));
        existing.write("new content");
        existing.close();
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), dir);
    }

    // A moved folder is watched under its new path once added again; a deleted one leaves the list.
    void movedAndDeletedFolders()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/w-XXXXXX");
        const QString dir = root.path() + "/G";
        QVERIFY(QDir().mkpath(dir + "/old"));
        QVERIFY(QDir().mkpath(dir + "/gone"));
        QTravexFolderWatcher watcher;
        QSignalSpy spy(&watcher, &QTravexFolderWatcher::directoryChanged);
        QVERIFY(watcher.addPaths({dir, dir + "/old", dir + "/gone"}).isEmpty());

        // The rename is not followed on its own: the test adds the new path explicitly, and the
        // list check below shows the old path has left the list.
        QVERIFY(QDir(dir).rename("old", "new"));
        QVERIFY(watcher.addPath(dir + "/new"));
        QVERIFY(QDir(dir + "/gone").removeRecursively());
        // Removal is noticed only after the event arrives, so the test polls until the deleted
        // folder drops out.
        QTRY_VERIFY(!watcher.directories().contains(dir + "/gone"));
        QCOMPARE(watcher.directories(), QStringList({dir, dir + "/new"}));

        spy.clear();
        QFile file(dir + "/new/n");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), dir + "/new");
        // removePath returns true for a watched folder, and only the root folder stays on the
        // list.
        QVERIFY(watcher.removePath(dir + "/new"));
        QCOMPARE(watcher.directories(), QStringList({dir}));
    }
};

TRAVEX_QTEST_MAIN(TestFolderWatcher)
#include "tst_qtravexlocaldatawatcher.moc"
