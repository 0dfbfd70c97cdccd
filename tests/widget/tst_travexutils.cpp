/*
 * Tests the client's shared helpers, among them folder paths, settings, file digests, URL and
 * string helpers, and JSON parsing, by calling them against a temporary home folder and a scratch
 * directory. initTestCase must run first: it sets the organization and application names that
 * decide where default-constructed QSettings store their file, and it points the logger at a
 * scratch folder. The JSON failure test later reads its dump from that folder. The test object
 * also registers itself as the handler for file URLs and collects what it receives in a list.
 */
#include "log/logger.h"
#include "testenv.h"
#include "travexsettings.h"
#include "travexutils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Returns the path, so a test can write a file and use its name in one expression; an empty string
// means the file could not be opened.
QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    return path;
}

}  // namespace

class TestTravexUtils : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // URL handler standing in for the desktop's file manager.
    void openUrl(const QUrl& url) { m_openedUrls.append(url); }

private:
    // Removed with its contents when the test object is destroyed; it holds the logs folder, the
    // digest inputs, the FIFO and the host:port file.
    QTemporaryDir m_scratch;
    // Filled by openUrl only while this object is the file-URL handler, and cleared before each
    // use.
    QList<QUrl> m_openedUrls;

private Q_SLOTS:
    void initTestCase()
    {
        // These names decide where the helpers' own QSettings and the one in yesNoFlags read and
        // write, so they are set before any settings test runs.
        QCoreApplication::setOrganizationName(QStringLiteral("Travex"));
        QCoreApplication::setApplicationName(QStringLiteral("Trav.ex"));
        QVERIFY(m_scratch.isValid());
        QVERIFY(QDir::homePath().startsWith(QString::fromStdString(testenv::root())));
        QVERIFY(QDir().mkpath(m_scratch.filePath(QStringLiteral("logs"))));
        // jsonToTreeFailureLeavesTheTreeAndDumps finds its dump in this folder through
        // LogRegistry::LogDir().
        LogRegistry::SetLogDir(m_scratch.filePath(QStringLiteral("logs")).toStdString());
    }

    void folderPathsAreMadeOnDemandUnderHome()
    {
        const QString home = QDir::homePath();
        const QString root = home + QStringLiteral("/Trav.ex/");
        // The folder must not exist yet, so the first call below is what creates it; slots run in
        // declaration order and no earlier test touches it.
        QVERIFY(!QDir(root).exists());

        QCOMPARE(travexFolderPath(), root);
        QVERIFY(QDir(root).exists());
        QCOMPARE(downloadFolderPath(), root + QStringLiteral(".download/"));
        QVERIFY(QDir(root + QStringLiteral(".download")).exists());
        QCOMPARE(publicIndexPath(), root + QStringLiteral(".data/public.json"));
        QVERIFY(QDir(root + QStringLiteral(".data")).exists());
        // publicIndexPath makes the .data folder but never the file itself.
        QVERIFY(!QFile::exists(root + QStringLiteral(".data/public.json")));
        QCOMPARE(homePathWithSeparator(), home + QLatin1Char('/'));
        const QByteArray savedHome = qgetenv("HOME");
        // With HOME set to "/", a plain join would give "/" + "/" = "//". HOME is restored before
        // the comparison, so a failed check leaves later tests the temporary home.
        qputenv("HOME", "/");
        const QString rootHome = homePathWithSeparator();
        qputenv("HOME", savedHome);
        QCOMPARE(rootHome, QStringLiteral("/"));  // one separator, never "//"

        // Every call makes sure again: a removed download folder comes back.
        QVERIFY(QDir(root + QStringLiteral(".download")).removeRecursively());
        QCOMPARE(downloadFolderPath(), root + QStringLiteral(".download/"));
        QVERIFY(QDir(root + QStringLiteral(".download")).exists());
    }

    void ensureSubFolderMakesOneLevel()
    {
        const QString parent = m_scratch.filePath(QStringLiteral("ensure"));
        QVERIFY(QDir().mkpath(parent));

        QVERIFY(ensureSubFolder(parent, QStringLiteral("one")));
        QVERIFY(QDir(parent + QStringLiteral("/one")).exists());
        // The same folder with and without a trailing "/" on the parent.
        QVERIFY(ensureSubFolder(parent + QLatin1Char('/'), QStringLiteral("one")));
        // With a trailing "/" on the parent, a new folder is made just as without one.
        QVERIFY(ensureSubFolder(parent + QLatin1Char('/'), QStringLiteral("two")));
        QVERIFY(QDir(parent + QStringLiteral("/two")).exists());
        QVERIFY(ensureSubFolder(parent, QStringLiteral("two")));

        // One level only, and a missing parent or a file in the way fails.
        QVERIFY(!ensureSubFolder(parent, QStringLiteral("missing/deeper")));
        QVERIFY(!QDir(parent + QStringLiteral("/missing")).exists());
        QVERIFY(!ensureSubFolder(parent + QStringLiteral("/absent"), QStringLiteral("x")));
        // A plain file named "file" stands where the subfolder would go.
        QVERIFY(!writeFile(parent + QStringLiteral("/file"), "x").isEmpty());
        QVERIFY(!ensureSubFolder(parent, QStringLiteral("file")));

        // Unlike ensureSubFolder, ensurePath makes every missing level, and succeeds again when
        // the path already exists.
        QVERIFY(ensurePath(parent + QStringLiteral("/a/b/c")));
        QVERIFY(QDir(parent + QStringLiteral("/a/b/c")).exists());
        QVERIFY(ensurePath(parent + QStringLiteral("/a/b/c")));
    }

    void yesNoFlags()
    {
        // A key that was never written reads as yes.
        QVERIFY(readYesNoSetting(QStringLiteral("never written")));

        writeYesNoSetting(QStringLiteral("Team"), false);
        QVERIFY(!readYesNoSetting(QStringLiteral("Team")));
        writeYesNoSetting(QStringLiteral("Team"), true);
        QVERIFY(readYesNoSetting(QStringLiteral("Team")));
        writeYesNoSetting(QStringLiteral("Other"), false);

        // Stored as text under the group, where the file model and the core read them.
        QSettings settings;
        settings.beginGroup(kSettingsGroupGroupsAutodownload);
        QCOMPARE(settings.value(QStringLiteral("Team")).toString(), QStringLiteral("yes"));
        QCOMPARE(settings.value(QStringLiteral("Other")).toString(), QStringLiteral("no"));
        // Text written directly, not by the helper: "YES" in capitals reads as no, so the
        // comparison is case-sensitive, while an empty value reads as yes, like a missing key.
        // sync writes both out before the helper reads them through its own QSettings.
        settings.setValue(QStringLiteral("Capitals"), QStringLiteral("YES"));
        settings.setValue(QStringLiteral("Empty"), QString());
        settings.sync();
        QVERIFY(!readYesNoSetting(QStringLiteral("Capitals")));
        QVERIFY(readYesNoSetting(QStringLiteral("Empty")));
    }

    void settingsGroupRoundTrip()
    {
        // A group that was never written reads as an empty map.
        QVERIFY(readSettingsGroup(QStringLiteral("Locations")).isEmpty());
        setSettingValue(QStringLiteral("Locations"), QStringLiteral("Work"), QStringLiteral("/data/work/"));
        setSettingValue(QStringLiteral("Locations"), QStringLiteral("Music"), QStringLiteral("/data/music/"));
        setSettingValue(QStringLiteral("Favorites"), QStringLiteral("Team"), QStringLiteral("yes"));

        const QMap<QString, QString> locations = readSettingsGroup(QStringLiteral("Locations"));
        // QMap returns its keys sorted, so Music comes before Work; exactly two keys also shows
        // that the Favorites entry stays out of Locations.
        QCOMPARE(locations.keys(), (QStringList{QStringLiteral("Music"), QStringLiteral("Work")}));
        QCOMPARE(locations.value(QStringLiteral("Work")), QStringLiteral("/data/work/"));
        QCOMPARE(readSettingsGroup(QStringLiteral("Favorites")).value(QStringLiteral("Team")),
                 QStringLiteral("yes"));
    }

    void fileMd5Hex_data()
    {
        // Each row rewrites the same scratch file, truncating the previous row's bytes, and
        // compares the digest as lower-case hex.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("md5");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("million a") << QByteArray(1000000, 'a')
                                   << QStringLiteral("7707d6ae4e027c70eea2a935c2296f21");
    }

    void fileMd5Hex()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, md5);
        const QString path = writeFile(m_scratch.filePath(QStringLiteral("md5.bin")), content);
        QVERIFY(!path.isEmpty());
        QCOMPARE(::fileMd5Hex(path), md5);
    }

    void fileMd5HexOfWhatCannotBeRead()
    {
        // A missing file and a directory both give an empty string rather than a digest.
        QCOMPARE(::fileMd5Hex(m_scratch.filePath(QStringLiteral("missing.bin"))), QString());
        QCOMPARE(::fileMd5Hex(m_scratch.path()), QString());
        // A FIFO has no writer: opening it would block for good.
        const QString fifo = m_scratch.filePath(QStringLiteral("md5.fifo"));
        // 0600 lets only the owner read or write the FIFO; with no writer, the helper must still
        // return.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(::fileMd5Hex(fifo), QString());
    }

    void openFolderInShellGivesALocalFileUrl()
    {
        // setUrlHandler sends file URLs to openUrl by slot name, so no file manager opens. The
        // handler is unset before the checks, so a failing check cannot leave it installed.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        m_openedUrls.clear();
        const QString plain = QDir::homePath() + QStringLiteral("/Trav.ex/");
        // Space, '#' and '?' would be read as URL syntax if the path were pasted in as text;
        // getting the path back from toLocalFile shows they were encoded.
        const QString odd = QDir::homePath() + QStringLiteral("/a b#c?d/");
        openFolderInShell(plain);
        openFolderInShell(odd);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        QCOMPARE(m_openedUrls.size(), 2);
        QCOMPARE(m_openedUrls.at(0).toString(), QStringLiteral("file://") + plain);
        QCOMPARE(m_openedUrls.at(0).toLocalFile(), plain);
        QCOMPARE(m_openedUrls.at(1).toLocalFile(), odd);
    }

    void readHostPortFileGivesUtf8Texts()
    {
        // A Polish host name stored as UTF-8 must come back as the same characters, not as Latin-1
        // bytes.
        const QString path = writeFile(m_scratch.filePath(QStringLiteral("ccserver.txt")),
                                       QStringLiteral("\u017c\u00f3\u0142w.example:7676\n").toUtf8());
        QString host;
        QString port;
        QVERIFY(readHostPortFile(path, host, port));
        QCOMPARE(host, QStringLiteral("\u017c\u00f3\u0142w.example"));
        QCOMPARE(port, QStringLiteral("7676\n"));  // callers trim

        writeFile(path, "::7676");
        // This text is refused, and a failed read leaves host and port as the previous read set
        // them.
        QVERIFY(!readHostPortFile(path, host, port));
        QCOMPARE(host, QStringLiteral("\u017c\u00f3\u0142w.example"));
        QCOMPARE(port, QStringLiteral("7676\n"));
        QVERIFY(!readHostPortFile(m_scratch.filePath(QStringLiteral("missing.txt")), host, port));
    }

    void stripTrailingChar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // One character is removed per call, so "//" becomes "/", and "/" alone becomes empty.
        QTest::newRow("one of two") << QStringLiteral("/home/u//") << QStringLiteral("/home/u/");
        QTest::newRow("one") << QStringLiteral("/home/u/") << QStringLiteral("/home/u");
        QTest::newRow("none") << QStringLiteral("/home/u") << QStringLiteral("/home/u");
        QTest::newRow("only") << QStringLiteral("/") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void stripTrailingChar()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(::stripTrailingChar(text, QLatin1Char('/')), expected);
    }

    // A file URL naming this computer, by no host or by "localhost", gives its path; any other gives nothing.
    void localFilePath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no host") << QStringLiteral("file:///tmp/a.txt") << QStringLiteral("/tmp/a.txt");
        QTest::newRow("localhost") << QStringLiteral("file://localhost/tmp/a.txt") << QStringLiteral("/tmp/a.txt");
        // The host is matched without regard to case, %20 decodes to a space, and the trailing
        // slash is kept.
        QTest::newRow("localhost, capitals, escaped")
            << QStringLiteral("file://LocalHost/tmp/a%20b/") << QStringLiteral("/tmp/a b/");
        QTest::newRow("another host") << QStringLiteral("file://example.com/tmp/a.txt") << QString();
        // A web URL is refused even when its host is localhost; so is text with no scheme.
        QTest::newRow("web address") << QStringLiteral("https://localhost/tmp/a.txt") << QString();
        QTest::newRow("no scheme") << QStringLiteral("/tmp/a.txt") << QString();
    }

    void localFilePath()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(::localFilePath(QUrl(url)), expected);
    }

    void transliteratePolishReplacesAllEighteenLetters()
    {
        // Nine lower-case letters, then their nine capitals, each mapped to its plain letter in
        // the same case.
        QString text = QStringLiteral("\u017c\u017a\u0107\u0144\u00f3\u0142\u0119\u0105\u015b"
                                      "\u017b\u0179\u0106\u0104\u015a\u0118\u0141\u00d3\u0143");
        transliteratePolish(text);
        QCOMPARE(text, QStringLiteral("zzcnoleasZZCASELON"));

        // Sentence with repeats; other accented letters stay as they are.
        QString sentence = QStringLiteral("Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144 "
                                          "\u0141\u00f3d\u017a \u00fc\u00e9");
        transliteratePolish(sentence);
        QCOMPARE(sentence, QStringLiteral("Zazolc gesla jazn Lodz \u00fc\u00e9"));
    }

    void sleepMsBlocks()
    {
        QElapsedTimer timer;
        timer.start();
        sleepMs(30);
        // Only a lower bound is checked, because scheduling can make the sleep last longer.
        QVERIFY(timer.elapsed() >= 30);
    }

    void jsonToTreeFailureLeavesTheTreeAndDumps()
    {
        boost::property_tree::ptree tree;
        tree.put("keep", "1");
        // A truncated document fails, and the tree keeps its single earlier entry.
        QVERIFY(!jsonToTree("{", tree));
        QCOMPARE(tree.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(tree.get<std::string>("keep")), QStringLiteral("1"));

        std::string parserText;
        // The same text is parsed directly to capture Boost's own message, which the dump must
        // contain.
        try {
            std::istringstream brace("{");
            boost::property_tree::ptree scratch;
            boost::property_tree::read_json(brace, scratch);
        } catch (const boost::property_tree::ptree_error& e) {
            parserText = e.what();
        }
        QVERIFY(!parserText.empty());

        const std::string dump = testenv::readFile(LogRegistry::LogDir() + "/jsonToTree-Exception.log");
        // The message is searched for only after the header line that names the caught exception,
        // so it must appear under that header.
        const std::size_t at = dump.find("\nboost::property_tree::ptree_error &e:\n");
        QVERIFY2(at != std::string::npos, dump.c_str());
        QVERIFY2(dump.find(parserText, at) != std::string::npos, dump.c_str());
    }

    // Boost's reader recurses per level: a deeply nested reply must be refused, not crash the stack.
    void jsonToTreeRefusesHostileNesting()
    {
        std::string deep;
        // 100000 open objects would make Boost's reader recurse that many levels. jsonToTree must
        // return false and leave the tree empty.
        for (int i = 0; i < 100000; ++i)
            deep += "{\"a\":";
        boost::property_tree::ptree tree;
        QVERIFY(!jsonToTree(deep, tree));
        QVERIFY(tree.empty());

        std::string fine = "[\"[[[[\"]";  // brackets inside strings do not count
        // 300 objects around one array give a depth of 301, which must still parse; the '['
        // characters inside the string must not add to it.
        for (int i = 0; i < 300; ++i)
            fine = "{\"a\":" + fine + "}";
        QVERIFY(jsonToTree(fine, tree));
    }

    void jsonToTreeSuccess()
    {
        boost::property_tree::ptree tree;
        tree.put("old", "value");
        // Success replaces the whole tree: the old entry is gone after an empty object is parsed.
        QVERIFY(jsonToTree("{}", tree));
        QVERIFY(tree.empty());

        QVERIFY(jsonToTree(R"({"groupId":"7","users":[{"login":"ann"},{"login":"bob"}]})", tree));
        QCOMPARE(tree.get<int>("groupId"), 7);
        // Boost keeps array elements as children with empty keys, so users has two children and
        // back() is the last; the quoted "7" still reads through get<int>.
        QCOMPARE(tree.get_child("users").size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(tree.get_child("users").back().second.get<std::string>("login")),
                 QStringLiteral("bob"));
    }
};

TRAVEX_QTEST_MAIN(TestTravexUtils)
#include "tst_travexutils.moc"
