// A file written again with the same size and the same published time (within one second, or the same
// local second an hour later as the clocks go back) is a change: the change message, every full text
// and a restart carry the checksum of what is on disk. What vouches for a stored checksum is a stamp
// of the file kept beside the index, in memory and in a file of its own, never trusted when missing,
// damaged or written for another index file.
#include "log/logger.h"
#include "qtravexlocaldata.h"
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
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace localdatafixture;

// Writes the file and sets its modified time to the nanosecond.
void writeAt(const QString& path, const QByteArray& content, qint64 utcNs)
{
    writeFile(path, content, QDateTime());
    const struct timespec times[2] = {{utcNs / 1000000000, utcNs % 1000000000}, {utcNs / 1000000000, utcNs % 1000000000}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

// The checksum a text gives the file (a full index text or a change message).
QString checksumIn(const QString& text, const QStringList& keys)
{
    const IndexTree tree = parse(text.toUtf8());
    const IndexTree* node = &tree;
    for (const QString& key : keys)
        if (!(node = IndexChild::find(*node, key.toStdString())))
            return "<no " + key + ">";
    return QString::fromStdString(IndexChild::value(*node, "checksum", "<missing>"));
}

}  // namespace

class TestIndexStamps : public QObject
{
    Q_OBJECT

    DataRoot m_root;
    QString parent() const { return m_root.parent(); }
    QString indexPath() const { return m_root.indexPath(); }
    QString stampPath() const { return parent() + ".data/public.stamps"; }
    QString file() const { return parent() + "A/doc.txt"; }
    // One start, as at a launch and a quit; the files it read for their checksums.
    quint64 start(QString* loaded = nullptr)
    {
        QTravexLocalData data(m_root.fastSettings());
        QSignalSpy load(&data, &QTravexLocalData::loadLocalData);
        data.onBuildLocalData();
        if (loaded && !load.isEmpty())
            *loaded = load.at(0).at(0).toString();
        return data.filesHashed();
    }
    QString fullText(QTravexLocalData& data)
    {
        QSignalSpy send(&data, &QTravexLocalData::sendLocalData);
        data.sendActualIndex();
        return send.isEmpty() ? QString() : send.last().at(3).toString();
    }

private Q_SLOTS:
    void initTestCase() { startTestProgram(); }

    void init()
    {
        m_root.renew();
        setGroups({{"A", parent()}});
    }

    void anEditWithTheSameSizeAndPublishedTimeReachesEveryText_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("firstNs");
        QTest::addColumn<qint64>("secondNs");
        const qint64 second = 1425997325;  // 2015-03-10T14:22:05 UTC
        QTest::newRow("twice within one second") << QByteArray("UTC") << second * 1000000000 + 100000000
                                                 << second * 1000000000 + 600000000;
        // 00:30 and 01:30 UTC on 2026-10-25 are both 02:30 in Berlin.
        QTest::newRow("an hour later as the clocks go back")
            << QByteArray("Europe/Berlin") << qint64(1792888200) * 1000000000 << qint64(1792891800) * 1000000000;
    }
    void anEditWithTheSameSizeAndPublishedTimeReachesEveryText()
    {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, firstNs);
        QFETCH(qint64, secondNs);
        ZoneGuard guard(zone);
        const QStringList inFull{"Data", "A", "childrens", "doc.txt"};

        // The change handler, then the full text after it.
        writeAt(file(), "AAAA", firstNs);
        {
            QTravexLocalData data(m_root.fastSettings());
            data.onBuildLocalData();
            QCOMPARE(checksumIn(fullText(data), inFull), md5("AAAA"));
            QSignalSpy send(&data, &QTravexLocalData::sendLocalData);
            writeAt(file(), "BBBB", secondNs);
            data.onDirectoryChanged(parent() + "A");
            QVERIFY(!send.isEmpty());
            QVERIFY(send.at(0).at(0).toBool());
            const QString message = send.at(0).at(3).toString();
            QCOMPARE(checksumIn(message, {"Data", "A", "A/", "doc.txt"}), md5("BBBB"));
            QCOMPARE(checksumIn(fullText(data), inFull), md5("BBBB"));
        }

        // The full text alone, before any change is reported.
        writeAt(file(), "CCCC", firstNs);
        {
            QTravexLocalData data(m_root.fastSettings());
            data.onBuildLocalData();
            QCOMPARE(checksumIn(fullText(data), inFull), md5("CCCC"));
            writeAt(file(), "DDDD", secondNs);
            QCOMPARE(checksumIn(fullText(data), inFull), md5("DDDD"));
        }

        // A restart: the index file said "EEEE", the disk holds "FFFF".
        writeAt(file(), "EEEE", firstNs);
        QString loaded;
        start(&loaded);
        QCOMPARE(checksumIn(loaded, inFull), md5("EEEE"));
        writeAt(file(), "FFFF", secondNs);
        start(&loaded);
        QCOMPARE(checksumIn(loaded, inFull), md5("FFFF"));
        QCOMPARE(checksumIn(QString::fromUtf8(readAll(indexPath())), inFull), md5("FFFF"));
    }

    // A file whose stamp changed without its content (its mode changed, or written again as it was) is
    // read again, and no change goes to the other members; the next change in its folder reads it no more.
    void aTouchedFileSendsNothing()
    {
        writeFile(file(), "same");
        writeFile(parent() + "A/other.txt", "o");
        QTravexLocalData data(m_root.fastSettings());
        data.onBuildLocalData();
        QSignalSpy send(&data, &QTravexLocalData::sendLocalData);
        QSignalSpy load(&data, &QTravexLocalData::loadLocalData);
        const quint64 built = data.filesHashed();
        QVERIFY(QFile::setPermissions(file(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        data.onDirectoryChanged(parent() + "A");
        QCOMPARE(data.filesHashed(), built + 1);
        QCOMPARE(send.size(), 0);
        QCOMPARE(load.size(), 0);
        data.onDirectoryChanged(parent() + "A");
        QCOMPARE(data.filesHashed(), built + 1);
        QCOMPARE(checksumIn(fullText(data), {"Data", "A", "childrens", "doc.txt"}), md5("same"));
        QCOMPARE(data.filesHashed(), built + 1);
    }

    // The stamps survive a restart in a file of their own: a restart with no change reads no file; one
    // with a change reads that file alone. Without stamps it can trust, it reads every file again, and
    // writes stamps for the next start.
    void stampsAreKeptBesideTheIndexFile()
    {
        for (int i = 0; i < 5; ++i)
            writeFile(parent() + QString("A/f%1.txt").arg(i), QByteArray::number(i));
        QCOMPARE(start(), quint64(5));
        QVERIFY(QFile::exists(stampPath()));
        const QByteArray index = readAll(indexPath());

        QCOMPARE(start(), quint64(0));
        writeFile(parent() + "A/new.txt", "n");
        QCOMPARE(start(), quint64(1));
        QCOMPARE(start(), quint64(0));
        const QByteArray withNew = readAll(indexPath());
        QVERIFY(withNew != index);

        QVERIFY(QFile::remove(stampPath()));
        QCOMPARE(start(), quint64(6));
        QCOMPARE(readAll(indexPath()), withNew);
        QCOMPARE(start(), quint64(0));

        struct Damage
        {
            const char* name;
            std::function<void()> apply;
            const char* error;
        };
        const Damage damages[] = {
            {"a byte changed",
             [&] {
                 QByteArray bad = readAll(stampPath());
                 bad[bad.size() / 2] = char(bad[bad.size() / 2] ^ 0x20);
                 writeFile(stampPath(), bad, QDateTime());
             },
             "damaged"},
            {"cut short", [&] { writeFile(stampPath(), readAll(stampPath()).left(40), QDateTime()); }, "damaged"},
            {"not a stamp file", [&] { writeFile(stampPath(), "{}", QDateTime()); }, "not a stamp file"},
            // The index file written again (as a copy put back would be): the stamps are another file's.
            {"another index file", [&] { writeFile(indexPath(), readAll(indexPath()), QDateTime()); },
             "written for another version of the index file"},
        };
        for (const Damage& damage : damages) {
            damage.apply();
            const int errors = logText("travex").count(damage.error);
            QVERIFY2(start() == 6, damage.name);
            QVERIFY2(logText("travex").count(damage.error) == errors + 1, damage.name);
            QVERIFY2(start() == 0, damage.name);
        }
        QCOMPARE(readAll(indexPath()), withNew);
    }

    // File times move in ticks: a write within the tick of the one stamped would leave the stamp as it
    // was. A stamp taken before the file's times have settled vouches for nothing, so such a file is read
    // by every text, and at a restart, until it is stamped later.
    void aStampTakenTooSoonVouchesForNothing()
    {
        for (int i = 0; i < 3; ++i)
            writeFile(parent() + QString("A/f%1.txt").arg(i), QByteArray::number(i));
        QTravexLocalDataSettings settings = m_root.fastSettings();
        settings.stampSettleMs = 3600 * 1000;  // the files written just now stay unsettled
        {
            QTravexLocalData data(settings);
            data.onBuildLocalData();
            const quint64 built = data.filesHashed();
            QCOMPARE(built, quint64(3));
            QCOMPARE(checksumIn(fullText(data), {"Data", "A", "childrens", "f1.txt"}), md5("1"));
            QCOMPARE(data.filesHashed(), built + 3);
            fullText(data);
            QCOMPARE(data.filesHashed(), built + 6);
        }
        QTravexLocalData data(settings);
        data.onBuildLocalData();
        QCOMPARE(data.filesHashed(), quint64(3));
        // Settled now (as they will be two seconds later): stamped, and read no more.
        QCOMPARE(start(), quint64(3));
        QCOMPARE(start(), quint64(0));
    }
};

TRAVEX_QTEST_MAIN(TestIndexStamps)
#include "tst_indexstamps.moc"
