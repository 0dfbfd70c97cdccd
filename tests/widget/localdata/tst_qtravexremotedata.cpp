/*
 * Tests how remote-index text becomes per-entry QVariantMaps delivered through sendFile. A full
 * index nests entries under "childrens". A change message groups entries by folder key and carries
 * "action" codes and an "Update" flag. initTestCase registers two workgroups with different parent
 * folders, and every expected "path" is built from them. The fixture's parseOwnIndex runs a text
 * as this device's own index and collects the maps and the startUpDone count. Other tests call
 * loadRemoteIndex from plain threads and check thread affinity, per-text order, sliced delivery,
 * full-index framing, error and dump logging, and that the destructor waits for queued work.
 */
#include "localdata/localdatasetup.h"
#include "localdata/remotedatafixture.h"
#include "qtravexremotedata.h"
#include "remoteindexparser.h"
#include "travexsettings.h"

#include "log/logger.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

using namespace remotedatafixture;

namespace {

// A full index of workgroup Team as the index writer lays it out. The children are deliberately not in
// name order: maps must follow the text.
const char* const kFullIndex = R"({
    "Data": {
        "Team": {
            "isDir": "true",
            "modifiedTime": "2015-03-10T14:22:05",
            "remotePath": "\/home\/peer\/Trav.ex\/Team",
            "size": "4096",
            "childrens": {
                "sub": {
                    "isDir": "true",
                    "modifiedTime": "2015-03-10T14:20:00",
                    "remotePath": "\/home\/peer\/Trav.ex\/Team\/sub",
                    "size": "4096",
                    "childrens": {
                        "a.txt": {
                            "isDir": "false",
                            "modifiedTime": "2015-03-10T14:21:30",
                            "remotePath": "\/home\/peer\/Trav.ex\/Team\/sub\/a.txt",
                            "size": "12",
                            "checksum": "6f5902ac237024bdd0c176cb93063dc4"
                        }
                    }
                },
                "empty": {
                    "isDir": "true",
                    "modifiedTime": "2015-03-09T08:00:00",
                    "remotePath": "\/home\/peer\/Trav.ex\/Team\/empty",
                    "size": "4096",
                    "childrens": ""
                },
                "b.txt": {
                    "isDir": "false",
                    "modifiedTime": "2015-03-08T07:00:00",
                    "remotePath": "\/home\/peer\/Trav.ex\/Team\/b.txt",
                    "size": "0",
                    "checksum": "d41d8cd98f00b204e9800998ecf8427e"
                }
            }
        }
    }
}
)";

// A change message in folder Team/docs/: a folder added with a file deep inside it, one file changed and
// one removed.
const char* const kChangeMessage = R"({
    "Data": {
        "Team": {
            "Team\/docs\/": {
                "new": {
                    "isDir": "true",
                    "modifiedTime": "2015-03-11T09:00:00",
                    "remotePath": "\/home\/peer\/Trav.ex\/Team\/docs\/new",
                    "size": "4096",
                    "childrens": "",
                    "action": "0",
                    "name": "new"
                },
                "inner.txt": {
                    "isDir": "false",
                    "modifiedTime": "2015-03-11T09:00:01",
                    "remotePath": "\/home\/peer\/Trav.ex\/Team\/docs\/new\/deep\/inner.txt",
                    "size": "5",
                    "checksum": "5d41402abc4b2a76b9719d911017c592",
                    "action": "0",
                    "name": "inner.txt",
                    "path": "new\/deep\/"
                },
                "c.txt": {
                    "size": "20",
                    "modifiedTime": "2015-03-11T10:00:00",
                    "checksum": "7d793037a0760186574b0282f2f435e7",
                    "action": "1",
                    "name": "c.txt"
                },
                "old.txt": {
                    "name": "old.txt",
                    "action": "2"
                }
            }
        }
    },
    "Update": "true"
}
)";

}  // namespace

// Holds the two workgroup parent folders that initTestCase sets up; every expected path in the
// tests below is built from them.
class TestQTravexRemoteData : public QObject
{
    Q_OBJECT

    QString m_parent;
    // Parent of workgroup Other. It is a different folder from Team's parent, so a wrong parent
    // shows up in the path comparisons.
    QString m_otherParent;

    // Folder of workgroup Team itself. An entry directly inside Team carries this as its path;
    // a.txt inside sub carries teamFolder() + "sub/".
    QString teamFolder() const { return m_parent + QStringLiteral("Team/"); }

private Q_SLOTS:
    void initTestCase()
    {
        // setGroups registers Team and Other with their parents. A workgroup that is not
        // registered, such as Stranger below, yields no maps.
        localdatafixture::startTestProgram();
        m_parent = QDir::homePath() + QStringLiteral("/Trav.ex/");
        m_otherParent = QDir::homePath() + QStringLiteral("/elsewhere/");
        localdatafixture::setGroups({{QStringLiteral("Team"), m_parent}, {QStringLiteral("Other"), m_otherParent}});
    }

    void fullIndexGivesOneMapPerEntryInTextOrder()
    {
        // Entries come out in the order they appear in the text, depth first, not in name order.
        // mapsAtStartUpDone equal to 5 shows startUpDone came only after all five maps.
        const LocalRun run = parseOwnIndex(QString::fromUtf8(kFullIndex));
        QCOMPARE(names(run.maps), (QStringList{"Team", "sub", "a.txt", "empty", "b.txt"}));
        QCOMPARE(run.mapsAtStartUpDone, 5);

        // A workgroup's own map carries the parent folder as its path, not the group folder. isDir
        // becomes a bool while size stays a string. A missing checksum becomes empty. The own
        // index gives isLocal true with empty owner fields, and full-index maps have no action
        // key.
        const QVariantMap group{{"name", "Team"},
                                {"isDir", true},
                                {"modifiedTime", "2015-03-10T14:22:05"},
                                {"remotePath", "/home/peer/Trav.ex/Team"},
                                {"size", "4096"},
                                {"checksum", ""},
                                {"groupName", "Team"},
                                {"path", m_parent},
                                {"isLocal", true},
                                {"owner", ""},
                                {"ownerName", ""}};
        QCOMPARE(run.maps.at(0), group);

        const QVariantMap file{{"name", "a.txt"},
                               {"isDir", false},
                               {"modifiedTime", "2015-03-10T14:21:30"},
                               {"remotePath", "/home/peer/Trav.ex/Team/sub/a.txt"},
                               {"size", "12"},
                               {"checksum", "6f5902ac237024bdd0c176cb93063dc4"},
                               {"groupName", "Team"},
                               {"path", teamFolder() + "sub/"},
                               {"isLocal", true},
                               {"owner", ""},
                               {"ownerName", ""}};
        QCOMPARE(run.maps.at(2), file);

        // sub, empty and b.txt sit directly in Team. The "childrens": "" of empty still yields a
        // directory map with no children below it.
        QCOMPARE(run.maps.at(1).value("path").toString(), teamFolder());
        QCOMPARE(run.maps.at(3).value("path").toString(), teamFolder());
        QCOMPARE(run.maps.at(3).value("isDir").toBool(), true);
        QCOMPARE(run.maps.at(4).value("path").toString(), teamFolder());
        QCOMPARE(run.maps.at(4).value("size").toString(), QStringLiteral("0"));
    }

    void changeMessageCarriesActionsAndPaths()
    {
        // The folder key "Team/docs/" becomes the base path, and action strings become ints. An
        // entry's own "path" is appended to that base: inner.txt's "new/deep/" gives teamFolder()
        // + "docs/new/deep/".
        const LocalRun run = parseOwnIndex(QString::fromUtf8(kChangeMessage));
        QCOMPARE(names(run.maps), (QStringList{"new", "inner.txt", "c.txt", "old.txt"}));

        const QString docs = teamFolder() + QStringLiteral("docs/");
        QCOMPARE(run.maps.at(0).value("action").toInt(), 0);
        QCOMPARE(run.maps.at(0).value("isDir").toBool(), true);
        QCOMPARE(run.maps.at(0).value("path").toString(), docs);
        QCOMPARE(run.maps.at(1).value("action").toInt(), 0);
        QCOMPARE(run.maps.at(1).value("path").toString(), docs + QStringLiteral("new/deep/"));
        QCOMPARE(run.maps.at(1).value("checksum").toString(), QStringLiteral("5d41402abc4b2a76b9719d911017c592"));

        // Fields missing from a change entry come out as empty strings, and a missing isDir
        // becomes false. c.txt has neither remotePath nor isDir.
        const QVariantMap changed{{"name", "c.txt"},
                                  {"isDir", false},
                                  {"modifiedTime", "2015-03-11T10:00:00"},
                                  {"remotePath", ""},
                                  {"size", "20"},
                                  {"checksum", "7d793037a0760186574b0282f2f435e7"},
                                  {"action", 1},
                                  {"groupName", "Team"},
                                  {"path", docs},
                                  {"isLocal", true},
                                  {"owner", ""},
                                  {"ownerName", ""}};
        QCOMPARE(run.maps.at(2), changed);

        // A removal carries only name and action, so every other field takes its default.
        const QVariantMap removed{{"name", "old.txt"},
                                  {"isDir", false},
                                  {"modifiedTime", ""},
                                  {"remotePath", ""},
                                  {"size", ""},
                                  {"checksum", ""},
                                  {"action", 2},
                                  {"groupName", "Team"},
                                  {"path", docs},
                                  {"isLocal", true},
                                  {"owner", ""},
                                  {"ownerName", ""}};
        QCOMPARE(run.maps.at(3), removed);
    }

    // A deep but sound tree stays within the nesting limit and is walked to its bottom.
    void deepTreeIsWalkedToItsBottom()
    {
        // With 300 nested folders, Team plus the leaf gives 302 maps. The test checks that this
        // depth stays within the nesting limit and that the leaf's path is teamFolder() +
        // "d0/d1/…/d299/".
        const int depth = 300;
        QString inner = node(QStringLiteral("leaf.txt"), false);
        // The tree is built inside out: the leaf is wrapped in d299 first and d0 last, so d0 ends
        // up directly under Team.
        for (int level = depth - 1; level >= 0; --level)
            inner = node(QStringLiteral("d%1").arg(level), true, inner);
        const LocalRun run = parseOwnIndex(QStringLiteral("{\"Data\": {%1}}").arg(node("Team", true, inner)));
        QCOMPARE(run.maps.size(), depth + 2);
        QString expectedPath = teamFolder();
        for (int level = 0; level < depth; ++level)
            expectedPath += QStringLiteral("d%1/").arg(level);
        QCOMPARE(run.maps.last().value("name").toString(), QStringLiteral("leaf.txt"));
        QCOMPARE(run.maps.last().value("path").toString(), expectedPath);
    }

    // Only workgroups listed in "PublicGroup" count, each placed under its own parent folder.
    void onlyListedWorkgroupsYieldMaps()
    {
        // Stranger sits in the same text but is not registered, so its whole subtree yields
        // nothing. Other and Team each go under their own parent.
        const QString text = QStringLiteral("{\"Data\": {%1, %2, %3}}")
                                 .arg(node("Stranger", true, node("s.txt", false)),
                                      node("Other", true, node("o.txt", false)),
                                      node("Team", true, node("t.txt", false)));
        const LocalRun run = parseOwnIndex(text);
        QCOMPARE(names(run.maps), (QStringList{"Other", "o.txt", "Team", "t.txt"}));
        QCOMPARE(run.maps.at(0).value("path").toString(), m_otherParent);
        QCOMPARE(run.maps.at(1).value("path").toString(), m_otherParent + QStringLiteral("Other/"));
        // Index 3 is t.txt, which sits directly in Team.
        QCOMPARE(run.maps.at(3).value("path").toString(), teamFolder());
    }

    // The sender files a change under the first workgroup whose name prefixes the folder's (Team for a
    // change in Team2): it belongs to the workgroup the changed folder names, with that one's parent.
    void changeBelongsToTheWorkgroupItsFolderNames()
    {
        // Both folders are filed under the Team key, but the folder key decides. "Other/docs/"
        // makes gone.txt belong to Other with m_otherParent as its base.
        const LocalRun run = parseOwnIndex(QStringLiteral(
            "{\"Data\": {\"Team\": {\"Other\\/docs\\/\": {\"gone.txt\": {\"name\": \"gone.txt\", \"action\": \"2\"}},"
            "\"Team\\/\": {\"t.txt\": {\"name\": \"t.txt\", \"action\": \"2\"}}}}, \"Update\": \"true\"}"));
        QCOMPARE(names(run.maps), (QStringList{"gone.txt", "t.txt"}));
        QCOMPARE(run.maps.at(0).value("groupName").toString(), QStringLiteral("Other"));
        QCOMPARE(run.maps.at(0).value("path").toString(), m_otherParent + QStringLiteral("Other/docs/"));
        QCOMPARE(run.maps.at(1).value("groupName").toString(), QStringLiteral("Team"));
        QCOMPARE(run.maps.at(1).value("path").toString(), teamFolder());
    }

    // A peer's index, handed over from a thread without an event loop that is gone before the maps come.
    void peerIndexArrivesOnTheReceiverThreadWithItsOwner()
    {
        // Default-constructed, unlike the tests below that pass a second constructor argument.
        QTravexRemoteData data;
        QList<QVariantMap> maps;
        bool allOnGuiThread = true;
        QSignalSpy startUp(&data, &QTravexRemoteData::startUpDone);
        connect(&data, &QTravexRemoteData::sendFile, this, [&](const QVariantMap& map) {
            // The lambda's context object lives on the GUI thread. The flag stays true only if
            // every map handed over from the other thread reaches the lambda there.
            allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
            maps << map;
        });
        // A std::thread has no Qt event loop, and it is joined before any map is awaited.
        // loadRemoteIndex must therefore pass the work on and not depend on the calling thread
        // staying alive.
        std::thread network([&data] {
            data.loadRemoteIndex(QString::fromUtf8(kFullIndex), QStringLiteral("node-7"), QStringLiteral("Anna"),
                                 false, false);
        });
        network.join();

        QTRY_COMPARE_WITH_TIMEOUT(maps.size(), 5, 10000);
        QVERIFY(allOnGuiThread);
        for (const QVariantMap& map : maps) {
            // Peer maps carry isLocal false, and owner and ownerName come from the loadRemoteIndex
            // arguments.
            QCOMPARE(map.value("isLocal").toBool(), false);
            QCOMPARE(map.value("owner").toString(), QStringLiteral("node-7"));
            QCOMPARE(map.value("ownerName").toString(), QStringLiteral("Anna"));
        }
        // A peer's index never emits startUpDone.
        QCOMPARE(startUp.count(), 0);
    }

    // Only the text that was the start-up index announces it, after its own maps.
    void startUpDoneFollowsOnlyTheStartUpText()
    {
        QTravexRemoteData data(nullptr, 1);
        QStringList order;
        connect(&data, &QTravexRemoteData::sendFile, this,
                [&](const QVariantMap& map) { order << map.value("name").toString(); });
        connect(&data, &QTravexRemoteData::startUpDone, this, [&] { order << QStringLiteral("<startUpDone>"); });
        QSignalSpy done(&data, &QTravexRemoteData::startUpDone);
        // Only the call with true is the start-up text. The expected order shows Team's maps, then
        // Other's maps, then a single startUpDone, so the first text's maps are not followed by
        // one.
        data.onLoadLocalData(flatIndex("Team", 2), false);
        data.onLoadLocalData(flatIndex("Other", 1), true);
        // wait() runs the event loop for up to 10 s until startUpDone arrives.
        QVERIFY(done.wait(10000));
        QCOMPARE(order, (QStringList{"Team", "f0", "f1", "Other", "f0", "<startUpDone>"}));
    }

    void unreadableTextsEndInStartUpDoneWithADump_data()
    {
        // Each row is a text the reader cannot parse: empty, unterminated, not JSON, cut at 300
        // characters, 200000 open brackets, or 5000 nested objects.
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("open brace") << QStringLiteral("{");
        QTest::newRow("not json") << QStringLiteral("Data: Team");
        QTest::newRow("cut short") << QString::fromUtf8(kFullIndex).left(300);
        QTest::newRow("nested far too deep") << QString(200000, QLatin1Char('['));
        QTest::newRow("deep object chain")
            << QStringLiteral("{\"a\":").repeated(5000) + QStringLiteral("1") + QString(5000, QLatin1Char('}'));
    }
    void unreadableTextsEndInStartUpDoneWithADump()
    {
        QFETCH(QString, text);
        // The dump log keeps growing across tests and rows, so entries are counted before the
        // parse and compared relative to that count.
        const int dumpsBefore = occurrences(testenv::readFile(logPath(kDumpName)), "ptree_error");
        const LocalRun run = parseOwnIndex(text);
        // Even an unreadable own text ends in exactly one startUpDone, yields no maps and adds
        // exactly one dump entry.
        QCOMPARE(run.startUpDoneCount, 1);
        QCOMPARE(run.maps.size(), 0);
        QCOMPARE(occurrences(testenv::readFile(logPath(kDumpName)), "ptree_error"), dumpsBefore + 1);
    }

    // Malformed content: a bad value ends its workgroup in a full index and the whole text in a change
    // message; maps already sent stay sent.
    void malformedContentEndsItsScopeWithAnErrorLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("logged");

        // isDir must read "true" or "false", so "maybe" is bad. In the full index, t1 before it
        // stays sent, t2 after it is lost, and Other is unaffected.
        const QString badIsDir = QStringLiteral("\"bad\": {\"isDir\": \"maybe\"}");
        QTest::newRow("full index: bad isDir ends the workgroup")
            << QStringLiteral("{\"Data\": {%1, %2}}")
                   .arg(node("Team", true, node("t1", false) + "," + badIsDir + "," + node("t2", false)),
                        node("Other", true, node("o1", false)))
            << QStringList{"Team", "t1", "Other", "o1"} << QStringLiteral("workgroup Team ended");
        // In a change message, y's bad action ends the whole text: x is kept and z is lost.
        QTest::newRow("change message: bad action ends the text")
            << QStringLiteral("{\"Data\": {\"Team\": {\"Team\\/\": {"
                              "\"x\": {\"name\": \"x\", \"action\": \"2\"},"
                              "\"y\": {\"name\": \"y\", \"action\": \"two\"},"
                              "\"z\": {\"name\": \"z\", \"action\": \"2\"}}}}, \"Update\": \"true\"}")
            << QStringList{"x"} << QStringLiteral("of this device ended");
        // A text with no Data node yields no maps and logs the missing node.
        QTest::newRow("no Data") << QStringLiteral("{\"Update\": \"false\"}") << QStringList{}
                                 << QStringLiteral("No such node (Data)");
    }
    void malformedContentEndsItsScopeWithAnErrorLine()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QFETCH(QString, logged);
        // The errors log also accumulates, so the expected line is counted relative to what was
        // there before.
        const int linesBefore = occurrences(testenv::readFile(logPath("errors")), logged.toStdString());
        const LocalRun run = parseOwnIndex(text);
        // Malformed content still ends in exactly one startUpDone.
        QCOMPARE(run.startUpDoneCount, 1);
        QCOMPARE(names(run.maps), expected);
        QCOMPARE(occurrences(testenv::readFile(logPath("errors")), logged.toStdString()), linesBefore + 1);
    }

    // A hostile peer: no map may name a place outside its workgroup folder, and the sound entries beside
    // the hostile ones still arrive.
    void hostileIndexYieldsNoEscapingPath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("dropped");

        // Of nine children only ok.txt is sound. The other eight are dropped: "..", ".", empty,
        // slash, leading slash, backslash, NUL and newline. Each of ".." and "/etc" counts as one
        // drop together with its subtree, which gives 8.
        const QString children = QStringList{node("..", true, node("passwd", false)),
                                             node(".", false),
                                             node("", false),
                                             node("a\\/b", false),
                                             node("\\/etc", true, node("shadow", false)),
                                             node("..\\\\win", false),
                                             node("nul\\u0000x", false),
                                             node("line\\nbreak", false),
                                             node("ok.txt", false)}
                                     .join(',');
        QTest::newRow("full index") << QStringLiteral("{\"Data\": {%1}}").arg(node("Team", true, children))
                                    << QStringList{"Team", "ok.txt"} << 8;

        // Under "Team/" six entries are dropped: ".." as name, a key with a slash (though its name
        // "ab" is fine), a climbing path, an absolute path, a path that climbs through x, and a
        // missing name. fine.txt and deep.txt survive.
        const QString entries = QStringLiteral(
            "\"up\": {\"name\": \"..\", \"action\": \"2\"},"
            "\"a\\/b\": {\"name\": \"ab\", \"action\": \"2\"},"
            "\"climb\": {\"name\": \"climb\", \"action\": \"0\", \"path\": \"..\\/..\\/\"},"
            "\"abs\": {\"name\": \"abs\", \"action\": \"0\", \"path\": \"\\/tmp\\/\"},"
            "\"mid\": {\"name\": \"mid\", \"action\": \"0\", \"path\": \"x\\/..\\/..\\/..\\/\"},"
            "\"noname\": {\"action\": \"2\"},"
            "\"fine.txt\": {\"name\": \"fine.txt\", \"action\": \"2\"},"
            "\"deep.txt\": {\"name\": \"deep.txt\", \"action\": \"0\", \"path\": \"d\\/\"}");
        // Four folder keys are dropped: one climbing out of Team, an absolute one, Stranger (not
        // registered) and "Team" without an end slash. With the six entries this makes 10.
        const QString folders = QStringLiteral(
            "\"Team\\/..\\/..\\/etc\\/\": {\"passwd\": {\"name\": \"passwd\", \"action\": \"0\"}},"
            "\"\\/etc\\/\": {\"passwd\": {\"name\": \"passwd\", \"action\": \"0\"}},"
            "\"Stranger\\/\": {\"s\": {\"name\": \"s\", \"action\": \"0\"}},"
            "\"Team\": {\"t\": {\"name\": \"t\", \"action\": \"0\"}},"
            "\"Team\\/\": {%1}");
        QTest::newRow("change message")
            << QStringLiteral("{\"Data\": {\"Team\": {%1}}, \"Update\": \"true\"}").arg(folders.arg(entries))
            << QStringList{"fine.txt", "deep.txt"} << 10;
    }
    void hostileIndexYieldsNoEscapingPath()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QFETCH(int, dropped);
        const int linesBefore = occurrences(testenv::readFile(logPath("errors")), "dropped");
        const LocalRun run = parseOwnIndex(text);

        QCOMPARE(names(run.maps), expected);
        // cleanPath resolves any "..". A map whose path plus name climbs out therefore fails the
        // prefix check, which accepts only Team's folder itself or something below it.
        const QString root = QDir::cleanPath(teamFolder());
        for (const QVariantMap& map : run.maps) {
            const QString name = map.value("name").toString();
            const QString path = map.value("path").toString();
            const QString full = QDir::cleanPath(path + QLatin1Char('/') + name);
            QVERIFY2(full == root || full.startsWith(root + QLatin1Char('/')), qPrintable(full));
            // The raw strings are checked too, since cleanPath could hide a climb that comes back
            // inside Team.
            QVERIFY2(!name.contains(QLatin1Char('/')) && !path.contains(QStringLiteral("..")), qPrintable(full));
        }
        // Each dropped entry or folder adds one error line containing "dropped".
        QCOMPARE(occurrences(testenv::readFile(logPath("errors")), "dropped"), linesBefore + dropped);
    }

    // A flood of hostile entries is logged line by line up to a limit, then counted.
    void droppedEntriesAreLoggedWithinALimit()
    {
        // All 500 ".." entries are dropped, so only Team's own map comes out.
        QStringList children;
        for (int i = 0; i < 500; ++i)
            children << node(QStringLiteral(".."), false);
        const std::string before = testenv::readFile(logPath("errors"));
        const LocalRun run = parseOwnIndex(
            QStringLiteral("{\"Data\": {%1}}").arg(node("Team", true, children.join(QLatin1Char(',')))));
        QCOMPARE(names(run.maps), QStringList{"Team"});
        // Only the part of the log written by this parse is examined, by skipping the length it
        // had before.
        const std::string added = testenv::readFile(logPath("errors")).substr(before.size());
        // Individual lines stop at the limit, and one summary line counts the rest. 480 more after
        // 500 drops means the limit here is 20.
        QCOMPARE(occurrences(added, ": dropped entry"), RemoteIndexParser::kDefaultMaxDropLines);
        QCOMPARE(occurrences(added, "480 more unsafe entries dropped"), 1);
    }

    void pathComponentRules_data()
    {
        // asName is the expected result of isSafeName, and asFolder that of isSafeRelativeFolder
        // with true as its second argument.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asName");
        QTest::addColumn<bool>("asFolder");
        QTest::newRow("plain") << QStringLiteral("a.txt") << true << false;
        QTest::newRow("dots inside") << QStringLiteral("..a..b") << true << false;
        QTest::newRow("unicode") << QStringLiteral("zażółć") << true << false;
        // Names allow inner dots and non-ASCII text but reject empty, ".", "..", separators, NUL
        // and tab. With true, the empty string passes as a folder.
        QTest::newRow("empty") << QStringLiteral("") << false << true;
        QTest::newRow("dot") << QStringLiteral(".") << false << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false << false;
        QTest::newRow("nul") << QString(QChar(0)) << false << false;
        QTest::newRow("tab") << QStringLiteral("a\tb") << false << false;
        // A folder must be relative, end in a slash and contain no empty, "." or ".." part.
        QTest::newRow("folder") << QStringLiteral("Team/docs/") << false << true;
        QTest::newRow("folder without end slash") << QStringLiteral("Team/docs") << false << false;
        QTest::newRow("absolute folder") << QStringLiteral("/Team/") << false << false;
        QTest::newRow("double slash") << QStringLiteral("Team//docs/") << false << false;
        QTest::newRow("climbing folder") << QStringLiteral("Team/../") << false << false;
        QTest::newRow("dot folder") << QStringLiteral("./") << false << false;
    }
    void pathComponentRules()
    {
        QFETCH(QString, text);
        QFETCH(bool, asName);
        QFETCH(bool, asFolder);
        QCOMPARE(RemoteIndexParser::isSafeName(text), asName);
        QCOMPARE(RemoteIndexParser::isSafeRelativeFolder(text, true), asFolder);
    }

    // Texts parsed at once interleave, but each text's maps keep their order.
    void concurrentTextsKeepTheirOwnOrder()
    {
        // Two threads each load the same text four times under distinct owners, giving eight texts
        // of 301 maps each.
        QTravexRemoteData data;
        QHash<QString, QStringList> byOwner;
        int total = 0;
        connect(&data, &QTravexRemoteData::sendFile, this, [&](const QVariantMap& map) {
            byOwner[map.value("owner").toString()] << map.value("name").toString();
            ++total;
        });
        const int files = 300;
        const QString text = flatIndex("Team", files);
        std::vector<std::thread> senders;
        for (int t = 0; t < 2; ++t) {
            senders.emplace_back([&data, &text, t] {
                for (int i = 0; i < 4; ++i)
                    data.loadRemoteIndex(text, QStringLiteral("node-%1-%2").arg(t).arg(i), QStringLiteral("peer"),
                                         false, false);
            });
        }
        for (std::thread& sender : senders)
            sender.join();

        // 8 × (300 + 1) = 2408 maps in all, given up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(total, 8 * (files + 1), 20000);
        QStringList expected{"Team"};
        for (int i = 0; i < files; ++i)
            expected << QStringLiteral("f%1").arg(i);
        // Maps are grouped by owner. Texts may interleave, but each owner's list must be exactly
        // Team, f0 … f299 in order.
        QCOMPARE(byOwner.size(), 8);
        for (auto it = byOwner.cbegin(); it != byOwner.cend(); ++it)
            QVERIFY2(it.value() == expected, qPrintable(it.key()));
    }

    // Maps handed over faster than the GUI thread takes them go out a slice at a time, in their order: a
    // timer of that thread gets its turn before the last of them, instead of after all of them.
    void manyMapsLeaveTheGuiThreadTurns()
    {
        // onSendFiles is called on the GUI thread with 8 lists of 256 maps, 2048 in all, before
        // the event loop gets a turn.
        QTravexRemoteData data;
        QStringList names;
        connect(&data, &QTravexRemoteData::sendFile, this, [&](const QVariantMap& map) {
            names << map.value("name").toString();
            QThread::usleep(50);  // what entering a file costs the model
        });
        const int lists = 8;
        for (int l = 0; l < lists; ++l) {
            VariantMapList maps;
            for (int i = 0; i < 256; ++i)
                maps << QVariantMap{{"name", QString::number(l * 256 + i)}};
            data.onSendFiles(maps);
        }
        // The 1 ms probe records how many maps were delivered when it first fires. A value below
        // 2048 shows delivery gave the event loop turns between slices.
        int atFirstTurn = -1;
        QTimer probe;
        probe.setInterval(1);
        connect(&probe, &QTimer::timeout, this, [&] {
            if (atFirstTurn < 0)
                atFirstTurn = names.size();
        });
        probe.start();
        QTRY_COMPARE_WITH_TIMEOUT(names.size(), lists * 256, 20000);
        QVERIFY2(atFirstTurn >= 0 && atFirstTurn < lists * 256, qPrintable(QString::number(atFirstTurn)));
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(names[i], QString::number(i));
    }

    // A node's texts arrive in the order it sent them: a change message does not overtake the large full
    // index sent before it, though other threads of the pool are free.
    void aNodesTextsKeepTheirOrder()
    {
        QTravexRemoteData data;
        QStringList order;
        connect(&data, &QTravexRemoteData::sendFile, this,
                [&](const QVariantMap& map) { order << map.value("name").toString(); });
        // A 3000-file full index and then a one-entry change message from the same node: 3002 maps
        // expected, with late.txt last.
        const int files = 3000;
        data.loadRemoteIndex(flatIndex("Team", files), QStringLiteral("node-3"), QStringLiteral("Anna"), false, false);
        data.loadRemoteIndex(QStringLiteral("{\"Data\": {\"Team\": {\"Team\\/\": {\"late.txt\": "
                                            "{\"name\": \"late.txt\", \"action\": \"2\"}}}}, \"Update\": \"true\"}"),
                             QStringLiteral("node-3"), QStringLiteral("Anna"), false, false);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), files + 2, 20000);
        QCOMPARE(order.first(), QStringLiteral("Team"));
        QCOMPARE(order.last(), QStringLiteral("late.txt"));
    }

    // A peer's full index comes framed per workgroup with its maps in between (also when they fill more
    // than one delivery), so the file model can tell what the peer no longer offers; this device's own
    // index and change messages come unframed.
    void aPeersFullIndexIsFramedPerWorkgroup()
    {
        QTravexRemoteData data;
        QStringList events;
        int maps = 0;
        // Consecutive maps merge into one "maps N" event. A map after a begin or end starts a
        // fresh "maps" entry, whose empty mid(5) reads as 0 and becomes "maps 1". "maps 300"
        // becomes "maps 301".
        connect(&data, &QTravexRemoteData::sendFile, this, [&](const QVariantMap&) {
            if (events.isEmpty() || !events.last().startsWith("maps"))
                events << "maps";
            events.last() = QStringLiteral("maps %1").arg(events.last().mid(5).toInt() + 1);
            ++maps;
        });
        connect(&data, &QTravexRemoteData::fullIndexBegin, this,
                [&](const QString& owner, const QString& group) { events << "begin " + owner + " " + group; });
        connect(&data, &QTravexRemoteData::fullIndexEnd, this, [&](const QString& owner, const QString& group, bool complete) {
            events << QStringLiteral("end %1 %2 %3").arg(owner, group, complete ? "complete" : "cut");
        });
        QStringList files;
        for (int i = 0; i < 300; ++i)
            files << node(QStringLiteral("f%1").arg(i), false);
        // Team holds 300 files, so 301 maps. Other holds o1 and then a bad isDir, so it is cut
        // after 2 maps.
        const QString text = QStringLiteral("{\"Data\": {%1, %2}}")
                                 .arg(node("Team", true, files.join(QLatin1Char(','))),
                                      node("Other", true, node("o1", false) + ", \"bad\": {\"isDir\": \"maybe\"}"));
        data.loadRemoteIndex(text, QStringLiteral("node-5"), QStringLiteral("Anna"), false, false);
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 6, 10000);
        // Each workgroup is framed by begin and end. Team ends complete, while Other ends cut
        // because of its bad entry.
        QCOMPARE(events, (QStringList{"begin node-5 Team", "maps 301", "end node-5 Team complete", "begin node-5 Other",
                                      "maps 2", "end node-5 Other cut"}));
        QCOMPARE(data.fullParseCount(), 1ULL);

        events.clear();
        maps = 0;
        // The own index gives 4 maps and the peer's change message 1, so 5 in all with no begin or
        // end events.
        data.onLoadLocalData(flatIndex("Team", 3), false);
        data.loadRemoteIndex(QStringLiteral("{\"Data\": {\"Team\": {\"Team\\/\": {\"z\": {\"name\": \"z\", "
                                            "\"action\": \"2\"}}}}, \"Update\": \"true\"}"),
                             QStringLiteral("node-5"), QStringLiteral("Anna"), false, false);
        QTRY_COMPARE_WITH_TIMEOUT(maps, 5, 10000);
        QVERIFY2(events.filter(QRegularExpression("^(begin|end)")).isEmpty(), qPrintable(events.join(", ")));
        QCOMPARE(data.fullParseCount(), 1ULL);  // a peer's full indexes only
    }

    // Destroying the parser waits for running and queued tasks: each of these large texts fails only at its
    // last byte, and its dump must be written by the time the destructor returns.
    void destructorWaitsForEveryTask()
    {
        const int dumpsBefore = occurrences(testenv::readFile(logPath(kDumpName)), "ptree_error");
        // chop(1) removes the final closing brace, so each 5000-file text fails only at its very
        // end.
        QString text = flatIndex("Team", 5000);
        text.chop(1);
        auto data = std::make_unique<QTravexRemoteData>(nullptr, 1);
        for (int i = 0; i < 4; ++i)
            data->onLoadLocalData(text, true);
        // reset() destroys the object, and the count right after must already show all four dumps.
        data.reset();
        QCOMPARE(occurrences(testenv::readFile(logPath(kDumpName)), "ptree_error"), dumpsBefore + 4);
    }
};

TRAVEX_QTEST_MAIN(TestQTravexRemoteData)
#include "tst_qtravexremotedata.moc"
