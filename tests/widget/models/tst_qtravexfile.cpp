// File items: size texts, the local flag of folders, download state and the tree operations.
#include "qtravexfile.h"
#include "qtravexfilemodel.h"

#include "testenv.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

class TestQTravexFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The C locale fixes the decimal point in size texts such as "1.2 MB" and the English day
        // and month names that modifiedTimeText expects, whatever the machine's own locale is.
        QLocale::setDefault(QLocale::c());
    }

    // Units step by 1000, not 1024: 999 stays in bytes and 1000 becomes "1 KB". One decimal is
    // kept by cutting, so 1999999 shows "1.9 MB" and not "2 MB". GB is the top unit, so
    // 5000000000000 bytes read "5000 GB". A folder shows no size at all, even with 4096 set.
    void sizeText_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("text");
        QTest::newRow("999") << quint64(999) << false << "999 bytes";
        QTest::newRow("1000") << quint64(1000) << false << "1 KB";
        QTest::newRow("999999") << quint64(999999) << false << "999 KB";
        QTest::newRow("1000000") << quint64(1000000) << false << "1 MB";
        QTest::newRow("1234567") << quint64(1234567) << false << "1.2 MB";
        QTest::newRow("1999999 truncates") << quint64(1999999) << false << "1.9 MB";
        QTest::newRow("1000000000") << quint64(1000000000) << false << "1 GB";
        QTest::newRow("5 TB stays in GB") << quint64(5000000000000ULL) << false << "5000 GB";
        QTest::newRow("0") << quint64(0) << false << "0 bytes";
        QTest::newRow("folder") << quint64(4096) << true << "";
    }

    void sizeText()
    {
        QFETCH(quint64, size);
        QFETCH(bool, isDir);
        QFETCH(QString, text);
        QTravexFile file;
        file.setFileSize(size);
        file.setIsDir(isDir);
        QCOMPARE(file.sizeText(), text);
        // The "size" property that QML reads must give the same text as sizeText() for every row.
        QCOMPARE(file.property("size").toString(), text);
    }

    void initialValues()
    {
        // A new item counts as local and downloadable and is a plain file of type "Files". It has
        // no parent, so row() answers -1 and parentName() is empty.
        QTravexFile file;
        QCOMPARE(file.type(), QString("Files"));
        QVERIFY(file.isLocal());
        QVERIFY(file.canDownload());
        QVERIFY(!file.isDir() && !file.isDownloading() && !file.isUploading() && !file.isPaused());
        QCOMPARE(file.fileSize(), quint64(0));
        QCOMPARE(file.row(), -1);
        QVERIFY(!file.parentFile());
        QCOMPARE(file.parentName(), QString());
    }

    void folderWithOwnersIsNotLocal()
    {
        QTravexFile folder;
        folder.setIsDir(true);
        // isLocalChanged carries the value isLocal() reports, not the stored flag.
        QSignalSpy local(&folder, &QTravexFile::isLocalChanged);
        folder.addOwner("node-1", qMakePair(QString("Laptop"), QString("/peer/Team")));
        // The stored flag stays true. isLocal() of a folder answers false while the folder has an
        // owner, so adding the first owner emits once with false and removing the last emits
        // again.
        QVERIFY(folder.storedIsLocal());
        QVERIFY(!folder.isLocal());
        QCOMPARE(local.count(), 1);
        QCOMPARE(local.last().at(0).toBool(), false);
        folder.removeOwner("node-1");
        QVERIFY(folder.isLocal());
        QCOMPARE(local.count(), 2);

        // A file with owners keeps its own flag.
        QTravexFile file;
        file.addOwner("node-1", qMakePair(QString("Laptop"), QString("/peer/a")));
        QVERIFY(file.isLocal());
    }

    void setIsDirChangesTypeOnce()
    {
        QTravexFile file;
        QSignalSpy dir(&file, &QTravexFile::isDirChanged);
        QSignalSpy type(&file, &QTravexFile::typeChanged);
        // The first change to a folder emits isDirChanged with true and typeChanged once. A second
        // setIsDir(true) emits nothing.
        file.setIsDir(true);
        QCOMPARE(file.type(), QString("Folders"));
        QCOMPARE(dir.count(), 1);
        QCOMPARE(dir.first().at(0).toBool(), true);
        QCOMPARE(type.count(), 1);
        file.setIsDir(true);
        QCOMPARE(dir.count(), 1);
        // Clearing the flag leaves the type as it is, because the type is set when the item
        // becomes a folder and is not worked out again.
        file.setIsDir(false);
        QCOMPARE(file.type(), QString("Folders"));  // not set back
    }

    void settersSignalOnlyOnChange()
    {
        QTravexFile file;
        QSignalSpy name(&file, &QTravexFile::nameChanged);
        QSignalSpy progress(&file, &QTravexFile::progressChanged);
        // Setting the same value twice emits only one signal, so bindings are not woken when
        // nothing changed. progressChanged carries the new value.
        file.setName("a.txt");
        file.setName("a.txt");
        file.setProgress(40);
        file.setProgress(40);
        QCOMPARE(name.count(), 1);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first().at(0).toInt(), 40);
    }

    // A download paused for a full disk shows as paused at once: QML binds to the property's own signal.
    void pausedStateIsAPropertyThatSignals()
    {
        QTravexFile file;
        const QMetaObject* meta = file.metaObject();
        // The property is looked up through the meta-object, so the test covers the Q_PROPERTY
        // declaration and the NOTIFY signal QML binds to, not only the C++ setter.
        const QMetaProperty paused = meta->property(meta->indexOfProperty("isPaused"));
        QVERIFY(paused.isValid());
        QVERIFY(paused.hasNotifySignal());
        QSignalSpy spy(&file, paused.notifySignal());
        QVERIFY(spy.isValid());
        file.setIsPaused(true);
        file.setIsPaused(true);
        QCOMPARE(file.property("isPaused").toBool(), true);
        QCOMPARE(spy.count(), 1);
        // Writing through QMetaProperty, as QML does, goes through the setter and emits the new
        // value false.
        QVERIFY(paused.write(&file, false));
        QVERIFY(!file.isPaused());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.last().at(0).toBool(), false);
    }

    void setDownloadedMarksAncestorsLocal()
    {
        // top lives on the stack, while middle and file are made with new and handed to their
        // parents with addChild; the test never deletes them itself.
        QTravexFile top;
        top.setIsDir(true);
        top.setIsLocal(false);
        auto* middle = new QTravexFile;
        middle->setIsDir(true);
        middle->setIsLocal(false);
        // Each link is made both ways: setParentFile points up and addChild lists the item below.
        middle->setParentFile(&top);
        top.addChild(middle);
        auto* file = new QTravexFile;
        file->setIsLocal(false);
        file->setParentFile(middle);
        middle->addChild(file);
        file->startDownloading();
        file->setProgress(70);

        QSignalSpy fileLocal(file, &QTravexFile::isLocalChanged);
        // setDownloaded ends the download, takes progress from 70 back to 0 and makes the file
        // local with one signal. It also marks each ancestor up to the top as local, though both
        // folders were set not local.
        file->setDownloaded();
        QVERIFY(file->isLocal());
        QVERIFY(!file->isDownloading());
        QCOMPARE(file->progress(), 0);
        QCOMPARE(fileLocal.count(), 1);
        QVERIFY(middle->isLocal());
        QVERIFY(top.isLocal());
        // depth counts the steps up to the top: file to middle to top is 2.
        QCOMPARE(file->depth(), 2);

        file->startDownloading();
        file->setProgress(10);
        // resetDownload also ends a running download, with progress back to 0 from 10.
        file->resetDownload();
        QVERIFY(!file->isDownloading());
        QCOMPARE(file->progress(), 0);
    }

    void owners()
    {
        QTravexFile file;
        // An empty node id is ignored, so no owner is added.
        file.addOwner("", qMakePair(QString("Nobody"), QString("/x")));
        QVERIFY(!file.hasOwners());
        file.addOwner("node-1", qMakePair(QString("Laptop"), QString("/first")));
        // A second addOwner with the same id keeps the first path, so the list stays at two
        // entries. owners() gives (node id, path) pairs in the order they were added; ownerName()
        // gives the name part.
        file.addOwner("node-1", qMakePair(QString("Laptop"), QString("/second")));
        file.addOwner("node-2", qMakePair(QString("Desk"), QString("/other")));
        const auto owners = file.owners();
        QCOMPARE(owners.size(), 2);
        QCOMPARE(owners.at(0), qMakePair(QString("node-1"), QString("/first")));
        QCOMPARE(owners.at(1), qMakePair(QString("node-2"), QString("/other")));
        QCOMPARE(file.ownerName("node-2"), QString("Desk"));
        // Removing an id that is not there changes nothing. Removing node-1 leaves node-2 in
        // place.
        file.removeOwner("node-3");
        file.removeOwner("node-1");
        QCOMPARE(file.owners().size(), 1);
    }

    void treeOperations()
    {
        QTravexFile folder;
        folder.setIsDir(true);
        folder.setName("Team");
        folder.setPath("/home/u/Trav.ex/");
        QCOMPARE(folder.fullPath(), QString("/home/u/Trav.ex/"));  // top level: its own path

        auto* a = new QTravexFile;
        a->setName("a.txt");
        a->setPath("/home/u/Trav.ex/");
        QSignalSpy parentName(a, &QTravexFile::parentNameChanged);
        // setParentFile emits parentNameChanged once, and parentName() takes the parent's name.
        a->setParentFile(&folder);
        QCOMPARE(parentName.count(), 1);
        QCOMPARE(a->parentName(), QString("Team"));
        folder.addChild(a);
        auto* sub = new QTravexFile;
        sub->setName("sub");
        sub->setIsDir(true);
        sub->setPath("/home/u/Trav.ex/");
        sub->setParentFile(&folder);
        folder.addChild(sub);

        // Below the top level the full path is the parent's path plus the name, and a folder gets
        // a trailing slash, so "sub" becomes ".../sub/".
        QCOMPARE(a->fullPath(), QString("/home/u/Trav.ex/a.txt"));
        QCOMPARE(sub->fullPath(), QString("/home/u/Trav.ex/sub/"));
        QCOMPARE(folder.childCount(), 2);
        QCOMPARE(folder.childByName("sub"), sub);
        // childAt answers null for any index outside 0..childCount()-1 instead of failing. row()
        // is the item's index among its parent's children.
        QCOMPARE(folder.childAt(1), sub);
        QCOMPARE(folder.childAt(2), static_cast<QTravexFile*>(nullptr));
        QCOMPARE(folder.childAt(-1), static_cast<QTravexFile*>(nullptr));
        QCOMPARE(sub->row(), 1);

        QTravexFile stranger;
        folder.removeChild(&stranger);  // not a child: nothing changes, nothing deleted
        QCOMPARE(folder.childCount(), 2);

        // removeChild deletes the child, which the QPointer sees turn null. The next child moves
        // up, so sub's row goes from 1 to 0.
        QPointer<QTravexFile> gone(a);
        folder.removeChild(a);
        QVERIFY(gone.isNull());
        QCOMPARE(folder.childCount(), 1);
        QCOMPARE(folder.childByName("a.txt"), static_cast<QTravexFile*>(nullptr));
        QCOMPARE(sub->row(), 0);
    }

    void dump()
    {
        QTravexFile file;
        file.setName("a.txt");
        file.setPath("/p/");
        file.setIsLocal(false);
        file.addOwner("node-1", qMakePair(QString("Laptop"), QString("/r/a.txt")));
        file.startDownloading();
        // toString lists the name, path, remote path and type, then the Dir/Link/Local and
        // DL/UL/Pause flags as 0 or 1 (here showing the running download), then one indented "node
        // id | name" line for each owner.
        const QString text = file.toString();
        QVERIFY2(text.startsWith("FILE: a.txt\n - path: /p/\n - remote path: "), qPrintable(text));
        QVERIFY(text.contains(" - type: Files\n - Dir/Link/Local: 0/0/0\n - DL/UL/Pause: 1/0/0/\n - Owners: \n"));
        QVERIFY(text.endsWith("       - node-1 | Laptop\n"));
    }

    void modifiedTimeText()
    {
        QTravexFile file;
        file.setModifiedTime(QDateTime(QDate(2015, 3, 10), QTime(14, 22, 5)));
        // In the C locale the property gives weekday, month, day, hours:minutes and year, without
        // seconds.
        QCOMPARE(file.property("modifiedTime").toString(), QString("Tue Mar 10 14:22 2015"));
    }
};

TRAVEX_QTEST_MAIN(TestQTravexFile)
#include "tst_qtravexfile.moc"
