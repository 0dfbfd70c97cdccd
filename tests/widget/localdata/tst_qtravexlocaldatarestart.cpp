// The start-up update against what the index file holds: a restart that finds no change writes and
// reports nothing, times compare right across a DST boundary and a time-zone change, a damaged index
// file loses only its bad entries, and an index too large for one message is never handed on.
#include "indexpayload.h"
#include "log/logger.h"
#include "qtravexlocaldata.h"
#include "qtravexlocaldatahelper.h"
#include "control/servercommandpayload.h"
#include "localdatafixture.h"
#include "localdatasetup.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace localdatafixture;
using namespace localdatafixture::lenient;

// The index file's stamp: it changes with every write of the file.
FileStamp stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return FileStamp::of(st);
}

void setTimeUtc(const QString& path, qint64 utcSeconds)
{
    const struct timespec times[2] = {{utcSeconds, 0}, {utcSeconds, 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

QByteArray escaped(const QString& path)
{
    QString text = path;
    return text.replace(QLatin1String("/"), QLatin1String("\\/")).toUtf8();
}

}  // namespace

class TestLocalDataRestart : public QObject
{
    Q_OBJECT

    DataRoot m_root;
    QString parent() const { return m_root.parent(); }
    QString indexPath() const { return m_root.indexPath(); }
    // One start: build or update, then the object goes away as at shutdown.
    void start(QStringList* loaded = nullptr)
    {
        QTravexLocalData data(m_root.fastSettings());
        QSignalSpy load(&data, &QTravexLocalData::loadLocalData);
        QSignalSpy send(&data, &QTravexLocalData::sendLocalData);
        data.onBuildLocalData();
        QCOMPARE(load.size(), 1);
        QCOMPARE(send.size(), 0);
        if (loaded)
            *loaded << load.at(0).at(0).toString();
    }
    QByteArray freshBuild()
    {
        const QByteArray kept = QByteArray::fromStdString(testenv::readFile(indexPath().toStdString()));
        QFile::remove(indexPath());
        start();
        const QByteArray fresh = QByteArray::fromStdString(testenv::readFile(indexPath().toStdString()));
        QFile file(indexPath());
        if (file.open(QIODevice::WriteOnly))
            file.write(kept);
        return fresh;
    }

private Q_SLOTS:
    void initTestCase() { startTestProgram(); }

    void init()
    {
        m_root.renew();
        setGroups({});
    }

    void restartWithNoChangeWritesAndReportsNothing()
    {
        writeFile(parent() + "A/a.txt", "a");
        writeFile(parent() + "A/docs/b.txt", "b");
        writeFile(parent() + "B/c.txt", "c");
        setGroups({{"A", parent()}, {"B", parent()}});
        start();
        const FileStamp built = stampOf(indexPath());
        const QByteArray text = QByteArray::fromStdString(testenv::readFile(indexPath().toStdString()));
        const int errors = logText("travex").count("Error");

        QStringList loaded;
        start(&loaded);
        QVERIFY(stampOf(indexPath()) == built);
        QCOMPARE(loaded.value(0).toUtf8(), text);  // the parser still gets the whole index
        QCOMPARE(logText("travex").count("Error"), errors);

        // An edit is found and written, and the next restart is quiet again.
        writeFile(parent() + "A/docs/b.txt", "bb", kFileTime.addSecs(30));
        start();
        QVERIFY(!(stampOf(indexPath()) == built));
        QTravexLocalDataHelper helper;
        IndexTree index;
        QVERIFY(helper.load(indexPath(), index));
        QCOMPARE(field(at(index, {"Data", "A", "childrens", "docs", "childrens", "b.txt"}), "checksum"), md5("bb"));
        const FileStamp edited = stampOf(indexPath());
        start();
        QVERIFY(stampOf(indexPath()) == edited);
    }

    // Local times on both sides of a DST change, and the hour that repeats when clocks go back, compare
    // equal at every restart; a changed zone rewrites every time text (nothing else) once.
    void timesAcrossDstAndZoneChange()
    {
        ZoneGuard zone("Europe/Warsaw");
        struct Case
        {
            const char* name;
            qint64 utc;
            const char* warsaw;
            const char* tokyo;
        };
        const Case cases[] = {
            {"winter.txt", 1421323200, "2015-01-15T13:00:00", "2015-01-15T21:00:00"},
            {"summer.txt", 1436961600, "2015-07-15T14:00:00", "2015-07-15T21:00:00"},
            // 00:30 and 01:30 UTC on 2015-10-25 are both 02:30 in Warsaw.
            {"repeated-first.txt", 1445733000, "2015-10-25T02:30:00", "2015-10-25T09:30:00"},
            {"repeated-second.txt", 1445736600, "2015-10-25T02:30:00", "2015-10-25T10:30:00"},
        };
        for (const Case& c : cases) {
            writeFile(parent() + "A/" + c.name, c.name);
            setTimeUtc(parent() + "A/" + c.name, c.utc);
        }
        setGroups({{"A", parent()}});
        start();
        QTravexLocalDataHelper helper;
        IndexTree index;
        QVERIFY(helper.load(indexPath(), index));
        for (const Case& c : cases)
            QCOMPARE(field(at(index, {"Data", "A", "childrens", c.name}), "modifiedTime"), QString(c.warsaw));
        const FileStamp built = stampOf(indexPath());
        start();
        QVERIFY(stampOf(indexPath()) == built);

        ZoneGuard::set("Asia/Tokyo");
        start();
        QVERIFY(!(stampOf(indexPath()) == built));
        QVERIFY(helper.load(indexPath(), index));
        for (const Case& c : cases) {
            const IndexTree* node = at(index, {"Data", "A", "childrens", c.name});
            QCOMPARE(field(node, "modifiedTime"), QString(c.tokyo));
            QCOMPARE(field(node, "checksum"), md5(c.name));
        }
        QCOMPARE(QByteArray::fromStdString(testenv::readFile(indexPath().toStdString())), freshBuild());
        const FileStamp moved = stampOf(indexPath());
        start();
        QVERIFY(stampOf(indexPath()) == moved);
    }

    // Each damaged shape loads: the bad part goes with an Error line, good entries stay as they were
    // (the stored "remotePath" "x" shows they were not indexed anew; with no stamps kept for this file,
    // their checksums are read again), and the index is saved and published from then on.
    void damagedIndexFilesLoseOnlyTheirBadParts_data()
    {
        QTest::addColumn<QByteArray>("body");  // the workgroup node's "childrens" value, or a whole file
        QTest::addColumn<bool>("wholeFile");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("keptPath");  // an entry whose stored fields must survive

        const QByteArray kept = "{\"isDir\": \"false\", \"modifiedTime\": \"" + kFileTimeText.toUtf8() +
                                "\", \"remotePath\": \"x\", \"size\": \"1\", \"checksum\": \"kept\"}";
        QTest::newRow("entry named \"\"") << "{\"\": " + kept + ", \"a.txt\": " + kept + "}" << false
                                          << "not a file or folder name" << QStringList{"a.txt"};
        QTest::newRow("entry named \"/\"") << "{\"\\/\": " + kept + ", \"a.txt\": " + kept + "}" << false
                                           << "not a file or folder name" << QStringList{"a.txt"};
        QTest::newRow("entry that is text") << "{\"b.txt\": \"junk\", \"a.txt\": " + kept + "}" << false
                                            << "is not an entry" << QStringList{"a.txt"};
        QTest::newRow("childrens holding text") << QByteArray("\"junk\"") << false << "holds text" << QStringList();
        QTest::newRow("folder marked as a file")
            << "{\"a.txt\": " + kept + ", \"sub\": {\"isDir\": \"false\", \"modifiedTime\": \"" +
                   kFileTimeText.toUtf8() + "\", \"remotePath\": \"x\", \"size\": \"4096\", \"childrens\": {\"s.txt\": " +
                   kept + "}}}"
            << false << "not marked a folder" << QStringList{"sub", "childrens", "s.txt"};
        QTest::newRow("top level text") << QByteArray("\"junk\"") << true << "the index is text" << QStringList();
        QTest::newRow("Data holding text") << QByteArray("{\"Data\": \"junk\"}") << true << "\"Data\" holds text"
                                           << QStringList();
    }
    void damagedIndexFilesLoseOnlyTheirBadParts()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, wholeFile);
        QFETCH(QString, error);
        QFETCH(QStringList, keptPath);
        writeFile(parent() + "A/a.txt", "a");
        writeFile(parent() + "A/sub/s.txt", "s");
        setFolderTime(parent() + "A/sub");
        setGroups({{"A", parent()}});
        QByteArray text = body;
        if (!wholeFile)
            text = "{\"Data\": {\"A\": {\"isDir\": \"true\", \"modifiedTime\": \"\", \"remotePath\": \"" +
                   escaped(parent() + "A") + "\", \"size\": \"4096\", \"childrens\": " + body + "}}}";
        {
            QFile file(indexPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        const int before = logText("travex").count(error);

        QTravexLocalData data(m_root.fastSettings());
        QSignalSpy send(&data, &QTravexLocalData::sendLocalData);
        data.onBuildLocalData();
        QCOMPARE(logText("travex").count(error), before + 1);
        IndexTree index;
        bool repaired = true;
        QTravexLocalDataHelper helper;
        QVERIFY(helper.load(indexPath(), index, &repaired));
        QVERIFY(!repaired);
        const IndexTree* files = at(index, {"Data", "A", "childrens"});
        QVERIFY(files);
        QCOMPARE(keysOf(*files), QStringList({"a.txt", "sub"}));
        QCOMPARE(keysOf(*at(*files, {"sub", "childrens"})), QStringList({"s.txt"}));
        QCOMPARE(field(at(*files, {"sub"}), "isDir"), QString("true"));
        if (!keptPath.isEmpty()) {
            QCOMPARE(field(at(*files, keptPath), "remotePath"), QString("x"));
            QCOMPARE(field(at(*files, keptPath), "checksum"), md5(keptPath.last() == "a.txt" ? "a" : "s"));
        }
        data.getLocalData(true);
        QCOMPARE(send.size(), 1);
    }

    // Published texts are made without a tree, byte for byte what the tree gives.
    void publishedTextIsTheTreeText()
    {
        writeFile(parent() + "A/a \"q\".txt", "a");
        writeFile(parent() + "A/docs/b.txt", "b");
        QDir().mkpath(parent() + "A/empty");
        writeFile(parent() + "B/c.txt", "c");
        setGroups({{"A", parent()}, {"B", parent()}});
        QTravexLocalData data(m_root.fastSettings());
        data.onBuildLocalData();
        QSignalSpy send(&data, &QTravexLocalData::sendLocalData);
        data.getLocalData(true);
        QCOMPARE(send.size(), 2);
        QTravexLocalDataHelper helper;
        for (int i = 0; i < 2; ++i) {
            IndexTree tree;
            IndexTree& groups = IndexChild::put(tree, "Data", IndexTree());
            helper.buildTree(parent() + (i == 0 ? "A/" : "B/"), groups);
            QCOMPARE(send.at(i).at(3).toString(), helper.treeToJson(tree));
        }
    }

    // The limit is the one "setindex" enforces.
    void payloadLimitIsTheMessageLimit()
    {
        std::vector<unsigned char> payload;
        std::string error;
        const std::string index(size_t(IndexPayload::kMaxCompressedSize) + 1, 'x');
        QVERIFY(SetIndexPayload(false, 2, 3, index.data(), index.size() - 1, true, payload, error));
        QVERIFY(!SetIndexPayload(false, 2, 3, index.data(), index.size(), true, payload, error));
        // Text that fits only once compressed is compressed to tell.
        const QString repetitive(int(IndexPayload::kMaxCompressedSize), QLatin1Char('a'));
        const IndexPayload::Result small = IndexPayload::check(repetitive, "G");
        QVERIFY(small.fits);
        QVERIFY(small.compressedSize > 0 && small.compressedSize < 10000);
        QCOMPARE(qUncompress(IndexPayload::compress(repetitive)), repetitive.toUtf8());
    }

    void oversizedWorkgroupIsRefusedWithItsError()
    {
        writeFile(parent() + "A/a.txt", "a");
        for (int i = 0; i < 60; ++i)
            writeFile(parent() + QString("B/f%1.txt").arg(i), QByteArray::number(i));
        setGroups({{"A", parent()}, {"B", parent()}});
        QTravexLocalDataSettings settings = m_root.fastSettings();
        settings.maxIndexBytes = 700;
        QTravexLocalData data(settings);
        data.onBuildLocalData();
        QSignalSpy send(&data, &QTravexLocalData::sendLocalData);
        QSignalSpy error(&data, &QTravexLocalData::error);
        const int before = logText("travex").count("index of workgroup B not published");
        data.getLocalData(true);
        QCOMPARE(send.size(), 1);
        QVERIFY(send.at(0).at(3).toString().contains("a.txt"));
        QCOMPARE(error.size(), 1);
        QVERIFY(error.at(0).at(0).toString().contains("workgroup B is too large"));
        QCOMPARE(logText("travex").count("index of workgroup B not published"), before + 1);

        // Refused again at the next publication, told once, also after a small change message of B went out;
        // told again once it fitted in between.
        writeFile(parent() + "B/late.txt", "late");
        data.onDirectoryChanged(parent() + "B");
        const auto changeSent = [&send] {
            for (const QList<QVariant>& sent : send)
                if (sent.at(3).toString().contains("late.txt"))
                    return true;
            return false;
        };
        QTRY_VERIFY(changeSent());
        data.getLocalData(true);
        QCOMPARE(error.size(), 1);
        QVERIFY(logText("travex").count("index of workgroup B not published") >= before + 2);
        for (int i = 10; i < 60; ++i)
            QVERIFY(QFile::remove(parent() + QString("B/f%1.txt").arg(i)));
        const int sentBefore = send.size();
        data.getLocalData(true);
        QVERIFY(send.size() >= sentBefore + 2);  // A and B
        for (int i = 10; i < 60; ++i)
            writeFile(parent() + QString("B/f%1.txt").arg(i), QByteArray::number(i));
        data.getLocalData(true);
        QCOMPARE(error.size(), 2);
    }
};

TRAVEX_QTEST_MAIN(TestLocalDataRestart)
#include "tst_qtravexlocaldatarestart.moc"
