// What one member's index may cost this device: entries whose path could not be held here, texts whose
// maps would take many times their size, and a member that sends faster than the GUI thread takes maps.
#include "localdata/localdatasetup.h"
#include "localdata/remotedatafixture.h"
#include "qtravexremotedata.h"
#include "remoteindexparser.h"
#include "travexsettings.h"

#include "log/logger.h"
#include "testenv.h"

#include <QDir>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include <thread>

using namespace remotedatafixture;

class TestRemoteIndexBounds : public QObject
{
    Q_OBJECT

    QString m_parent;

    QString teamFolder() const { return m_parent + QStringLiteral("Team/"); }

private Q_SLOTS:
    void initTestCase()
    {
        localdatafixture::startTestProgram();
        m_parent = QDir::homePath() + QStringLiteral("/Trav.ex/");
        localdatafixture::setGroups({{QStringLiteral("Team"), m_parent}});
    }

    // An entry whose path here would be longer than the system takes could never be written: it is dropped
    // (counted in bytes, not characters), with what lies below it, and logged within the line limit.
    void entriesWhosePathWouldBeTooLongAreDropped()
    {
        const int max = RemoteIndexParser::kMaxLocalPathBytes;
        const QString level(200, QLatin1Char('d'));
        QString chain;  // folders below Team, each "ddd.../"
        while (teamFolder().toUtf8().size() + chain.size() + 201 + 300 < max)
            chain += level + QLatin1Char('/');
        const QString folder = teamFolder() + chain;
        const int room = max - folder.toUtf8().size();  // bytes left for a name
        const QString fits(room, QLatin1Char('f'));
        const QString tooLong(room + 1, QLatin1Char('g'));
        const QString tooLongInBytes(room / 2 + 1, QChar(0x17c));  // "ż", two bytes each
        const QString lastFolder(room - 1, QLatin1Char('h'));        // fits; anything in it does not
        const QString deepFolder(room + 1, QLatin1Char('i'));

        QString inner = QStringList{node(fits, false), node(tooLong, false), node(tooLongInBytes, false),
                                    node(lastFolder, true, node("x", false)),
                                    node(deepFolder, true, node("y", false) + "," + node("z", true, node("w", false)))}
                            .join(',');
        const QStringList levels = chain.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (int i = levels.size() - 1; i >= 0; --i)
            inner = node(levels.at(i), true, inner);
        const QString fullText = QStringLiteral("{\"Data\": {%1}}").arg(node("Team", true, inner));

        const std::string before = testenv::readFile(logPath("errors"));
        const LocalRun run = parseOwnIndex(fullText);
        const std::string added = testenv::readFile(logPath("errors")).substr(before.size());
        QStringList expected{"Team"};
        expected << levels << fits << lastFolder;
        QCOMPARE(names(run.maps), expected);
        QCOMPARE(run.maps.at(expected.indexOf(fits)).value("path").toString(), folder);
        QCOMPARE((run.maps.at(expected.indexOf(fits)).value("path").toString() + fits).toUtf8().size(), max);
        QCOMPARE(occurrences(added, "with a path here longer than 4095 bytes"), 4);
        QCOMPARE(occurrences(added, "dropped 4 entries with a path"), 1);  // the folder, y, z and w

        // A change message's entry likewise, its inner path counted.
        const QString change = QStringLiteral(
            "{\"Data\": {\"Team\": {\"Team\\/%1\": {\"a\": {\"name\": \"%2\", \"action\": \"2\"},"
            "\"b\": {\"name\": \"%3\", \"action\": \"2\"},"
            "\"c\": {\"name\": \"c\", \"action\": \"0\", \"path\": \"%4\\/\"}}}}, \"Update\": \"true\"}")
                                   .arg(QString(chain).replace("/", "\\/"), fits, tooLong, QString(room - 1, 'k'));
        QCOMPARE(names(parseOwnIndex(change).maps), QStringList{fits});
    }

    // What the maps of one text cost is bounded against its size: a text of tiny entries that would take
    // many times its size is refused whole, with an Error line; the writer's texts, large or small, pass.
    void aTextWhoseMapsWouldCostTooMuchIsRefused()
    {
        QStringList tiny;
        for (int i = 0; i < 20000; ++i)
            tiny << QStringLiteral("\"t%1\": {}").arg(i);
        const QString tinyText =
            QStringLiteral("{\"Data\": {\"Team\": {\"isDir\": \"true\", \"childrens\": {%1}}}}").arg(tiny.join(','));
        const int linesBefore = occurrences(testenv::readFile(logPath("errors")), "refused: its file maps");
        const LocalRun refused = parseOwnIndex(tinyText);
        QCOMPARE(refused.startUpDoneCount, 1);
        QCOMPARE(refused.maps.size(), 0);
        QCOMPARE(occurrences(testenv::readFile(logPath("errors")), "refused: its file maps"), linesBefore + 1);

        QCOMPARE(parseOwnIndex(flatIndex("Team", 20000)).maps.size(), 20001);
        QCOMPARE(parseOwnIndex(QStringLiteral("{\"Data\": {\"Team\": {\"childrens\": {\"a\": {}}}}}")).maps.size(), 2);
    }

    // A member that sends its full index over and over while the GUI thread is busy: parsing stops once the
    // node's maps wait beyond the bound, and the newest text waits in its place instead; when the GUI
    // thread takes them, older indexes whose delivery has not begun are dropped for the newer, and each
    // index that is delivered comes whole.
    void aRepeatedSenderKeepsTheWaitingMapsBounded()
    {
        const QString sender = QStringLiteral("node-9");
        const int files = 300;
        const auto generation = [&](int g) {
            QStringList entries{node(QStringLiteral("gen-%1").arg(g), false)};
            for (int i = 0; i < files; ++i)
                entries << node(QStringLiteral("f%1").arg(i), false);
            return QStringLiteral("{\"Data\": {%1}}").arg(node("Team", true, entries.join(QLatin1Char(','))));
        };
        qint64 textCost = 0;
        {
            const QByteArray text = generation(0).toUtf8();
            RemoteIndexParser parser({{"Team", m_parent}}, sender, "Anna", false);
            RemoteIndexParser::Sinks sinks;
            sinks.map = [](const RemoteFileMap&) {};
            parser.parse(text.constData(), size_t(text.size()), kDumpName, sinks);
            textCost = parser.mapCost();
        }
        const qint64 bound = textCost * 7 / 2;
        QTravexRemoteData data(nullptr, QTravexRemoteData::kDefaultMaxThreadCount, bound);
        QStringList frames;  // "begin gen-N", "end complete" ...
        int inFrame = 0;
        connect(&data, &QTravexRemoteData::sendFile, this, [&](const QVariantMap& map) {
            const QString name = map.value("name").toString();
            if (name.startsWith("gen-"))
                frames.last() += " " + name;
            ++inFrame;
        });
        connect(&data, &QTravexRemoteData::fullIndexBegin, this, [&](const QString&, const QString&) {
            frames << "begin";
            inFrame = 0;
        });
        connect(&data, &QTravexRemoteData::fullIndexEnd, this, [&](const QString&, const QString&, bool complete) {
            frames.last() += QStringLiteral(" %1 maps, %2").arg(inFrame).arg(complete ? "complete" : "cut");
        });

        // The GUI thread takes nothing meanwhile; each text comes once the parser is idle.
        const int sent = 20;
        for (int g = 0; g < sent; ++g) {
            std::thread network([&] { data.loadRemoteIndex(generation(g), sender, "Anna", false, false); });
            network.join();
            for (int wait = 0; wait < 2000 && data.queue().isRunning(sender); ++wait)
                QThread::msleep(5);
            QVERIFY(!data.queue().isRunning(sender));
            QVERIFY2(data.queue().undelivered(sender) <= bound + textCost,
                     qPrintable(QString::number(data.queue().undelivered(sender))));
        }
        QCOMPARE(data.fullParseCount(), 4ULL);  // until a fourth index passed the bound
        QCOMPARE(data.queue().waitingCount(sender), 1);

        QTRY_VERIFY_WITH_TIMEOUT(data.queue().undelivered(sender) == 0 && data.queue().waitingCount(sender) == 0 &&
                                     !data.queue().isRunning(sender),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 0 && frames.last().contains("gen-19"), 10000);
        QVERIFY2(frames.size() < 4, qPrintable(frames.join(", ")));
        for (const QString& frame : frames)
            QVERIFY2(frame.endsWith(QStringLiteral("%1 maps, complete").arg(files + 2)), qPrintable(frames.join(", ")));
        QCOMPARE(data.fullParseCount(), 5ULL);
    }
};

TRAVEX_QTEST_MAIN(TestRemoteIndexBounds)
#include "tst_remoteindexbounds.moc"
