// Putting a finished download in place: containment, folders in the way, the MD5 check and keeping the part
// file whenever the move does not happen.
#include "downloadcompletion.h"

#include "log/logger.h"
#include "testenv.h"
#include "testfiles.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

using namespace testfiles;

// Returns the lowercase hex MD5 of the bytes; some rows pass it uppercased and still expect Moved,
// so complete must accept an uppercase checksum.
QString md5(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

}  // namespace

// Each row gets a fresh data root and download folder, runs DownloadCompletion::complete on a part
// file named by its task id, then checks the result code and what is left on disk.
class TestDownloadCompletion : public QObject
{
    Q_OBJECT

    QString root;      // data root, ends with "/"
    // Both folders end with a slash so paths are built by plain concatenation, e.g. download +
    // "p.transfer".
    QString download;  // download folder, ends with "/"
    // Numbers each fresh root (dc1, dc2, ...) so no row sees files left by an earlier one.
    int round = 0;

    // Builds <test root>/dcN/Trav.ex/ with its .download/ folder and an existing Team workgroup
    // folder, and returns the root.
    QString fresh()
    {
        root = QString::fromStdString(testenv::root()) + QStringLiteral("/dc%1/Trav.ex/").arg(++round);
        download = root + QStringLiteral(".download/");
        QDir().mkpath(download);
        QDir().mkpath(root + QStringLiteral("Team"));
        return root;
    }

private Q_SLOTS:
    void initTestCase() { testenv::useLogDir(); }

    // An empty checksum is passed when withChecksum is false and the move is still expected, so an
    // empty checksum means no MD5 check.
    void movesIntoPlaceCreatingMissingFolders_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("deleteWorkgroupFolder");
        QTest::addColumn<bool>("withChecksum");
        QTest::newRow("top level") << "a.txt" << false << true;
        QTest::newRow("nested, folders made") << "sub/deeper/a.txt" << false << false;
        QTest::newRow("workgroup folder deleted meanwhile") << "sub/a.txt" << true << true;
        QTest::newRow("empty file") << "empty.bin" << false << true;
    }
    void movesIntoPlaceCreatingMissingFolders()
    {
        QFETCH(QString, relative);
        QFETCH(bool, deleteWorkgroupFolder);
        QFETCH(bool, withChecksum);
        fresh();
        // The empty.bin row moves a zero-byte part file; the others carry their own path as
        // content, so a wrong file would not compare equal.
        const QByteArray content = relative == "empty.bin" ? QByteArray() : QByteArray("content of ") + relative.toUtf8();
        QVERIFY(writeFile(download + "[Team]___a.transfer", content));
        // With Team gone, complete has to recreate the workgroup folder as well as any subfolders
        // for the move to succeed.
        if (deleteWorkgroupFolder)
            QVERIFY(QDir(root + "Team").removeRecursively());
        const DownloadCompletion completion(root, download);
        const auto out = completion.complete("[Team]___a.transfer", root + "Team/" + relative, "Team",
                                             withChecksum ? md5(content).toUpper() : QString());
        QCOMPARE(int(out.result), int(DownloadCompletion::Result::Moved));
        QCOMPARE(readFile(root + "Team/" + relative), content);
        // The part file must be gone, so the file was moved rather than copied.
        QVERIFY(!QFile::exists(download + "[Team]___a.transfer"));
    }

    // Nothing is created, moved or deleted for a path that leaves the workgroup folder.
    void refusesPathsOutsideTheWorkgroupFolder_data()
    {
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<QString>("destination");  // relative to the data root
        QTest::addColumn<QString>("group");
        // Each destination is joined to the data root before the call; here the path resolves into
        // Other, a sibling of Team.
        QTest::newRow("dot-dot out of the group") << "p.transfer" << "Team/../Other/x.txt" << "Team";
        QTest::newRow("dot-dot out of the root") << "p.transfer" << "Team/../../x.txt" << "Team";
        QTest::newRow("other group") << "p.transfer" << "Other/x.txt" << "Team";
        // A group name with a slash is not a single path component, so it is refused even though
        // the destination lies under Team.
        QTest::newRow("group name with a slash") << "p.transfer" << "Team/x.txt" << "Team/..";
        QTest::newRow("group name dot-dot") << "p.transfer" << "x.txt" << "..";
        // The destination must be a file inside the workgroup folder, not the folder itself.
        QTest::newRow("the workgroup folder itself") << "p.transfer" << "Team" << "Team";
        QTest::newRow("part name leaves the download folder") << "../p.transfer" << "Team/x.txt" << "Team";
        // Team/link is made by the test to point outside the data root; following it would write
        // outside.
        QTest::newRow("through a link pointing out") << "p.transfer" << "Team/link/x.txt" << "Team";
        QTest::newRow("control character") << "p.transfer" << "Team/x\ny.txt" << "Team";
    }
    void refusesPathsOutsideTheWorkgroupFolder()
    {
        QFETCH(QString, taskId);
        QFETCH(QString, destination);
        QFETCH(QString, group);
        fresh();
        // outside lies beside dcN, not under root, so a write through the link would show up as
        // outside/x.txt.
        const QString outside = QString::fromStdString(testenv::root()) + QStringLiteral("/outside%1").arg(round);
        QVERIFY(QDir().mkpath(outside));
        // Every row gets the link, though only one row goes through it.
        QVERIFY(QFile::link(outside, root + "Team/link"));
        QVERIFY(writeFile(download + "p.transfer", "payload"));
        const DownloadCompletion completion(root, download);
        const auto out = completion.complete(taskId, root + destination, group, QString());
        QCOMPARE(int(out.result), int(DownloadCompletion::Result::Refused));
        QVERIFY(!out.error.isEmpty());
        // A refusal leaves the part file byte for byte as it was.
        QCOMPARE(readFile(download + "p.transfer"), QByteArray("payload"));
        QVERIFY(!QFile::exists(outside + "/x.txt"));
        // A dot-dot path must not create Other or x.txt at the data root even on the way to being
        // refused.
        QVERIFY(!QFile::exists(root + "Other"));
        QVERIFY(!QFile::exists(root + "x.txt"));
    }

    // Whatever is in the way stays as it was, and so does the part file for the next try.
    void keepsThePartFileWhenTheMoveCannotHappen_data()
    {
        QTest::addColumn<QString>("inTheWay");  // "folder", "file", "file as parent", "no part"
        QTest::newRow("a folder at the destination") << "folder";
        QTest::newRow("a file at the destination") << "file";
        QTest::newRow("a file where a folder must be") << "file as parent";
        QTest::newRow("no part file") << "no part";
    }
    void keepsThePartFileWhenTheMoveCannotHappen()
    {
        QFETCH(QString, inTheWay);
        fresh();
        QString destination = root + "Team/x.txt";
        if (inTheWay == "folder") {
            // Writing inner.txt inside makes x.txt a non-empty folder that must not be replaced.
            QVERIFY(writeFile(destination + "/inner.txt", "inner"));
        } else if (inTheWay == "file") {
            QVERIFY(writeFile(destination, "mine"));
        } else if (inTheWay == "file as parent") {
            // Team/sub is a regular file, so the folder Team/sub/ cannot be made for the
            // destination.
            QVERIFY(writeFile(root + "Team/sub", "a file"));
            destination = root + "Team/sub/x.txt";
        }
        if (inTheWay != "no part")
            QVERIFY(writeFile(download + "p.transfer", "payload"));
        const DownloadCompletion completion(root, download);
        // The checksum matches "payload", so only what is in the way, not the MD5 check, can stop
        // the move.
        const auto out = completion.complete("p.transfer", destination, "Team", md5("payload"));
        // MoveFailed, unlike ChecksumMismatch, keeps the part file for the next try.
        QCOMPARE(int(out.result), int(DownloadCompletion::Result::MoveFailed));
        QVERIFY(!out.error.isEmpty());
        if (inTheWay != "no part")
            QCOMPARE(readFile(download + "p.transfer"), QByteArray("payload"));
        if (inTheWay == "folder")
            QCOMPARE(readFile(destination + "/inner.txt"), QByteArray("inner"));
        if (inTheWay == "file")
            QCOMPARE(readFile(destination), QByteArray("mine"));
        if (inTheWay == "file as parent")
            QCOMPARE(readFile(root + "Team/sub"), QByteArray("a file"));
    }

    // A part file resumed against a changed source: the mix is thrown away, never moved into place.
    void discardsAPartFileThatDoesNotMatchTheIndex()
    {
        fresh();
        // The content differs from what the index's MD5 describes, as when a resumed part file
        // mixes two sources.
        QVERIFY(writeFile(download + "p.transfer", "old half + new half"));
        const DownloadCompletion completion(root, download);
        const auto out = completion.complete("p.transfer", root + "Team/x.txt", "Team", md5("the real content"));
        // A mismatch deletes the part file and puts nothing at the destination.
        QCOMPARE(int(out.result), int(DownloadCompletion::Result::ChecksumMismatch));
        QVERIFY(!QFile::exists(download + "p.transfer"));
        QVERIFY(!QFile::exists(root + "Team/x.txt"));
    }

    // Leading dots other than "." and "..", spaces and non-ASCII are allowed; empty, dot names,
    // either slash, tabs and NUL are not.
    void singlePathComponents()
    {
        for (const char* good : {"a", "a b.txt", ".hidden", "..a", "Zażółć"})
            QVERIFY2(DownloadCompletion::isSinglePathComponent(QString::fromUtf8(good)), good);
        for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                                   QStringLiteral("a\\b"), QStringLiteral("a\tb"), QString(QChar(0)) + "a"})
            QVERIFY2(!DownloadCompletion::isSinglePathComponent(bad), qPrintable(bad));
    }
};

TRAVEX_QTEST_MAIN(TestDownloadCompletion)
#include "tst_downloadcompletion.moc"
