/*
 * Tests the local-data object, which indexes workgroup folders under a data root, writes the index
 * to `.data/public.json`, answers requests with one full text per workgroup, and turns reported
 * folder changes into change messages. It also covers creating and deleting workgroups and
 * shutting down on a thread of its own. `Recorder` keeps the `loadLocalData`, `sendLocalData` and
 * `buildFinished` signals in the order they arrive, so each test compares that sequence and parses
 * the texts into `IndexTree`s walked with `at`, `keysOf` and `field`. `init` renews the root
 * before every test and clears the workgroups, so each test sets up its own. Most tests call the
 * slots directly on the test thread, where signals are recorded at once; the last two move the
 * object to a `QThread` and drive it with queued calls.
 */
#include "indexnode.h"
#include "log/logger.h"
#include "qtravexfolderwatcher.h"
#include "qtravexlocaldata.h"
#include "remoteindexparser.h"
#include "localdatafixture.h"
#include "localdatasetup.h"
#include "testenv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <boost/property_tree/json_parser.hpp>

#include <atomic>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace localdatafixture;
using namespace localdatafixture::lenient;

// Texts come as QString here.
IndexTree parse(const QString& text)
{
    // Texts reach the tests as `QString`, so they are turned to UTF-8 before parsing; names such
    // as "żaba.txt" then keep their bytes.
    return localdatafixture::parse(text.toUtf8());
}

// The entries of a change message: Data / group / relFolder.
const IndexTree* entriesOf(const IndexTree& message, const QString& group, const QString& relFolder)
{
    // `relFolder` is the folder relative to the group's parent, ending in "/", as in "A/" or
    // "A/docs/". Callers check the result with `QVERIFY` before they use it.
    return at(message, {"Data", group, relFolder});
}

// One recorded signal, flattened so that loads, sends and build ends fit in one list. Fields a
// kind does not use keep their defaults.
struct Event
{
    QString kind;  // load, send, finished
    bool isUpdate = false;
    // The `char` arguments of `sendLocalData` are widened to `int`, so they can be compared with
    // plain literals such as 2 and 3.
    int type = 0;
    int broadcast = 0;
    QString data;
    bool flag = false;  // load: startUp; send: getIndex
};

// Records the signals in the order they arrive, on the test's thread.
class Recorder : public QObject
{
public:
    // Each connection uses the recorder as its context. When the data object lives on another
    // thread, the lambdas are therefore queued and run on the recorder's thread. Events are then
    // appended only while the test thread processes events, as `QTRY_*` and `qWait` do.
    explicit Recorder(QTravexLocalData* data)
    {
        connect(data, &QTravexLocalData::loadLocalData, this,
                [this](QString text, bool startUp) { events.push_back({"load", false, 0, 0, text, startUp}); });
        connect(data, &QTravexLocalData::sendLocalData, this,
                [this](bool isUpdate, char type, char broadcast, QString text, bool getIndex) {
                    events.push_back({"send", isUpdate, type, broadcast, text, getIndex});
                });
        // A finished build carries no text, so it is stored with empty data.
        connect(data, &QTravexLocalData::buildFinished, this, [this] { events.push_back({"finished", false, 0, 0, QString(), false}); });
    }
    // The kinds alone, for comparing a sequence such as load, send, send, finished in one step.
    QStringList kinds() const
    {
        QStringList list;
        for (const Event& e : events)
            list << e.kind;
        return list;
    }
    // Full-index texts: the one workgroup each carries.
    QStringList fullIndexGroups(int from = 0) const
    {
        // `from` skips earlier events. Update messages are left out, so only full texts count.
        // Each full text adds its `Data` keys, which is one group name per text, in the order the
        // texts were sent.
        QStringList groups;
        for (int i = from; i < events.size(); ++i)
            if (events[i].kind == "send" && !events[i].isUpdate)
                groups << keysOf(*at(parse(events[i].data), {"Data"}));
        return groups;
    }
    // Public, so a test can clear it between phases and keep only the later signals.
    QVector<Event> events;
};

}  // namespace

// Each slot starts from a renewed root with no workgroups; the data object under test is built
// inside the slot.
class TestLocalData : public QObject
{
    Q_OBJECT

    DataRoot m_root;
    QString parent() const { return m_root.parent(); }
    // Sets the quiet pause before full texts to 1 ms, so the full texts after a change follow
    // almost at once. Tests that measure timing set their own value.
    QTravexLocalDataSettings fastSettings() const
    {
        QTravexLocalDataSettings s = m_root.fastSettings();
        s.changePublishQuietMs = 1;
        return s;
    }

private Q_SLOTS:
    void initTestCase() { startTestProgram(); }

    void init()
    {
        m_root.renew();
        setGroups({});
    }

    // A request during the first build is answered when it ends; the start-up text is the index file.
    void buildAnswersDeferredRequestAtTheEnd()
    {
        // Two groups are given in the order B then A, to show that the texts come out sorted.
        writeFile(parent() + "A/a.txt", "a");
        writeFile(parent() + "B/b.txt", "b");
        setGroups({{"B", parent()}, {"A", parent()}});
        QTravexLocalData data(fastSettings());
        Recorder rec(&data);

        // A request made before any build has no index to answer from, so nothing is emitted until
        // the build runs.
        data.getLocalData(true);
        QVERIFY(rec.events.isEmpty());
        data.onBuildLocalData();
        // The build first emits the start-up load, then the deferred request's answer as one full
        // text per group, and only then the end of the build.
        QCOMPARE(rec.kinds(), QStringList({"load", "send", "send", "finished"}));
        const Event& load = rec.events[0];
        QVERIFY(load.flag);
        // The start-up load text is byte for byte the index file written to disk.
        QCOMPARE(load.data.toStdString(), testenv::readFile((parent() + ".data/public.json").toStdString()));
        QCOMPARE(keysOf(*at(parse(load.data), {"Data"})), QStringList({"A", "B"}));
        // Both full texts answer the request: not updates, type 2, broadcast 3, flag true, and
        // only a `Data` key at top level.
        for (int i : {1, 2}) {
            const Event& send = rec.events[i];
            QCOMPARE(send.isUpdate, false);
            QCOMPARE(send.type, 2);
            QCOMPARE(send.broadcast, 3);
            QCOMPARE(send.flag, true);
            QCOMPARE(keysOf(parse(send.data)), QStringList({"Data"}));
        }
        QCOMPARE(rec.fullIndexGroups(), QStringList({"A", "B"}));
        QCOMPARE(field(at(parse(rec.events[1].data), {"Data", "A", "childrens", "a.txt"}), "checksum"), md5("a"));

        // After the build a request is answered at once.
        rec.events.clear();
        // Once the build is done, a request is answered in the same call with one text per
        // workgroup.
        data.getLocalData(true);
        QCOMPARE(rec.kinds(), QStringList({"send", "send"}));
    }

    void periodicPublication()
    {
        writeFile(parent() + "A/a.txt", "a");
        QTravexLocalDataSettings settings = fastSettings();
        // With a 20 ms interval, the 100 ms wait spans about five ticks, each of which finds no
        // workgroup to publish.
        settings.publishIntervalMs = 20;
        QTravexLocalData data(settings);
        Recorder rec(&data);
        QTest::qWait(100);
        QVERIFY(rec.events.isEmpty());  // no workgroup, nothing to publish

        // Groups set after construction are published by the running timer; no build call is
        // needed.
        setGroups({{"A", parent()}});
        QTRY_VERIFY(!rec.events.isEmpty());
        const Event& send = rec.events[0];
        QCOMPARE(send.kind, QString("send"));
        QCOMPARE(send.isUpdate, false);
        QCOMPARE(send.broadcast, 3);
        QCOMPARE(send.flag, true);
        QCOMPARE(rec.fullIndexGroups().value(0), QString("A"));
    }

    // Added file, added folder whose subfolders hold files of the same name, then the full texts of
    // both workgroups, in this order and with these tuples.
    void changeMessageForAddedEntries()
    {
        writeFile(parent() + "A/old.txt", "o");
        writeFile(parent() + "B/b.txt", "b");
        setGroups({{"A", parent()}, {"B", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();
        // The recorder is attached after the build, so it sees only what the change causes.
        Recorder rec(&data);

        writeFile(parent() + "A/n.txt", "nn");
        writeFile(parent() + "A/new/s1/same.txt", "1");
        writeFile(parent() + "A/new/s2/same.txt", "22");
        // Only the top folder is reported; the new folder and its subfolders are found by walking
        // from there.
        data.onDirectoryChanged(parent() + "A");

        // The change gives a local load that is not a start-up (flag false), one update message,
        // then a full text for each workgroup, B included.
        QTRY_COMPARE(rec.kinds(), QStringList({"load", "send", "send", "send"}));
        QCOMPARE(rec.events[0].flag, false);
        const Event& update = rec.events[1];
        QCOMPARE(update.isUpdate, true);
        QCOMPARE(update.type, 2);
        QCOMPARE(update.broadcast, 3);
        QCOMPARE(update.flag, false);
        // The message loaded locally and the one sent are the same text.
        QCOMPARE(update.data, rec.events[0].data);
        for (int i : {2, 3}) {
            QCOMPARE(rec.events[i].isUpdate, false);
            // Full texts that follow a change carry broadcast 0 and flag false, unlike the texts
            // answering a request.
            QCOMPARE(rec.events[i].broadcast, 0);
            QCOMPARE(rec.events[i].flag, false);
        }
        QCOMPARE(rec.fullIndexGroups(), QStringList({"A", "B"}));

        const IndexTree message = parse(update.data);
        QCOMPARE(keysOf(message), QStringList({"Data", "Update"}));
        QCOMPARE(field(&message, "Update"), QString("true"));
        QCOMPARE(keysOf(*at(message, {"Data"})), QStringList({"A"}));
        QCOMPARE(keysOf(*at(message, {"Data", "A"})), QStringList({"A/"}));
        const IndexTree* entries = entriesOf(message, "A", "A/");
        QVERIFY(entries);
        // Keys stay single names; the second "same.txt" gets a key of its own.
        QCOMPARE(keysOf(*entries), QStringList({"n.txt", "new", "s1", "same.txt", "s2", "same.txt (2)"}));
        const IndexTree* file = at(*entries, {"n.txt"});
        QCOMPARE(keysOf(*file),
                 QStringList({"isDir", "modifiedTime", "remotePath", "size", "checksum", "action", "name"}));
        QCOMPARE(field(file, "checksum"), md5("nn"));
        QCOMPARE(field(file, "action"), QString("0"));
        QCOMPARE(field(file, "remotePath"), parent() + "A/n.txt");
        QCOMPARE(keysOf(*at(*entries, {"new"})),
                 QStringList({"isDir", "modifiedTime", "remotePath", "size", "childrens", "action", "name"}));
        // A key that is not the real name keeps the real name in `name`, and its folder, relative
        // to "A/", in `path`.
        const IndexTree* inner = at(*entries, {"same.txt (2)"});
        QCOMPARE(keysOf(*inner),
                 QStringList({"isDir", "modifiedTime", "remotePath", "size", "checksum", "action", "name", "path"}));
        QCOMPARE(field(inner, "name"), QString("same.txt"));
        QCOMPARE(field(inner, "path"), QString("new/s2/"));
        QCOMPARE(field(inner, "checksum"), md5("22"));
        // A nested folder also carries `path`, which is "new/" for "s1".
        QCOMPARE(field(at(*entries, {"s1"}), "path"), QString("new/"));

        // The receiving parser places each inner file in its own folder.
        QStringList places;
        // For each entry, the receiving parser's map sink gives `path` and `name`. Joined together
        // they must be the absolute place under the group, with each `same.txt` in its own folder.
        RemoteIndexParser parser({{"A", parent()}, {"B", parent()}}, QString(), QString(), true);
        RemoteIndexParser::Sinks sinks;
        sinks.map = [&](const RemoteFileMap& map) { places << map.value("path").toString() + map.value("name").toString(); };
        const QByteArray text = update.data.toUtf8();
        QVERIFY(parser.parse(text.constData(), size_t(text.size()), "test-Exception", sinks).isUpdate);
        QCOMPARE(places, QStringList({parent() + "A/n.txt", parent() + "A/new", parent() + "A/new/s1",
                                      parent() + "A/new/s1/same.txt", parent() + "A/new/s2",
                                      parent() + "A/new/s2/same.txt"}));

        // The index holds both inner files, and it is on disk.
        const IndexTree* newNode = at(data.publicTree(), {"Data", "A", "childrens", "new", "childrens"});
        QCOMPARE(field(at(*newNode, {"s1", "childrens", "same.txt"}), "checksum"), md5("1"));
        QCOMPARE(field(at(*newNode, {"s2", "childrens", "same.txt"}), "checksum"), md5("22"));
        IndexTree saved = parse(QString::fromStdString(testenv::readFile((parent() + ".data/public.json").toStdString())));
        QVERIFY(at(saved, {"Data", "A", "childrens", "new", "childrens", "s2", "childrens", "same.txt"}));
    }

    void changeMessageForRemovedAndChangedEntries()
    {
        const QString docs = parent() + "A/docs/";
        writeFile(docs + "keep.txt", "k");
        writeFile(docs + "edit.txt", "e");
        writeFile(docs + "del.txt", "d");
        QDir().mkpath(docs + "sub");
        // The subfolder's time is fixed now, so moving it 20 s later below counts as a change of
        // that folder.
        setFolderTime(docs + "sub", kFileTime);
        setGroups({{"A", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();
        Recorder rec(&data);

        QVERIFY(QFile::remove(docs + "del.txt"));
        // The edit changes size from 1 to 6 bytes and moves the time 10 s past `kFileTime`.
        writeFile(docs + "edit.txt", "edited", kFileTime.addSecs(10));
        writeFile(docs + "add.txt", "+");
        setFolderTime(docs + "sub", kFileTime.addSecs(20));
        // The reported path ends in "/" and must still match the entries under "A/docs/".
        data.onDirectoryChanged(docs);  // with the trailing "/"

        QTRY_COMPARE(rec.kinds(), QStringList({"load", "send", "send"}));
        const IndexTree message = parse(rec.events[1].data);
        const IndexTree* entries = entriesOf(message, "A", "A/docs/");
        QVERIFY(entries);
        QCOMPARE(keysOf(*entries), QStringList({"add.txt", "del.txt", "edit.txt", "sub"}));
        const IndexTree* removed = at(*entries, {"del.txt"});
        // A removed entry carries only its name and action "2".
        QCOMPARE(keysOf(*removed), QStringList({"name", "action"}));
        QCOMPARE(field(removed, "action"), QString("2"));
        const IndexTree* edited = at(*entries, {"edit.txt"});
        QCOMPARE(keysOf(*edited), QStringList({"size", "modifiedTime", "checksum", "action", "name"}));
        QCOMPARE(field(edited, "size"), QString("6"));
        // `kFileTime` plus 10 s: 14:22:05 becomes 14:22:15, written without a zone.
        QCOMPARE(field(edited, "modifiedTime"), QString("2015-03-10T14:22:15"));
        QCOMPARE(field(edited, "checksum"), md5("edited"));
        QCOMPARE(field(edited, "action"), QString("1"));
        const IndexTree* folder = at(*entries, {"sub"});
        QCOMPARE(keysOf(*folder), QStringList({"size", "modifiedTime", "action", "name"}));
        QCOMPARE(field(folder, "modifiedTime"), QString("2015-03-10T14:22:25"));

        const IndexTree* children = at(data.publicTree(), {"Data", "A", "childrens", "docs", "childrens"});
        // In the index, entries already there keep their order, the removed one is gone, and the
        // added file comes last.
        QCOMPARE(keysOf(*children), QStringList({"edit.txt", "keep.txt", "sub", "add.txt"}));
        QCOMPARE(field(at(*children, {"edit.txt"}), "checksum"), md5("edited"));
    }

    // A workgroup of many files: a change, and the full texts after it, read only what is new or changed
    // (here also a file edited in a folder whose change was not reported yet); the full text is still the
    // one a walk that hashes everything makes.
    void aChangeHashesOnlyWhatChanged()
    {
        // 200 files at the top of A, 100 in A/docs/sub, and 1 in B, so that a full rehash would be
        // easy to tell from a partial one.
        for (int i = 0; i < 200; ++i)
            writeFile(parent() + QString("A/f%1.txt").arg(i), QByteArray::number(i));
        for (int i = 0; i < 100; ++i)
            writeFile(parent() + QString("A/docs/sub/d%1.txt").arg(i), QByteArray::number(i));
        writeFile(parent() + "B/b.txt", "b");
        setGroups({{"A", parent()}, {"B", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();
        Recorder rec(&data);
        // The count of files hashed after the build; every later check is measured from it.
        const quint64 built = data.filesHashed();

        // No event loop runs here: the watcher's own reports wait, and the full texts are asked for at
        // once instead of after the pause.
        writeFile(parent() + "A/new.txt", "new");
        // The edit sits in a folder whose change is not reported before the full texts are asked
        // for.
        writeFile(parent() + "A/docs/sub/d7.txt", "edited", kFileTime.addSecs(5));
        data.onDirectoryChanged(parent() + "A");
        data.sendActualIndex();
        QCOMPARE(rec.fullIndexGroups(), QStringList({"A", "B"}));
        // Two files are read: `new.txt` for the change message, and the edited `d7.txt` for the
        // full text. None of the unchanged files is read.
        QCOMPARE(data.filesHashed() - built, quint64(2));

        // A separate helper walks and hashes everything. Its texts must equal the incremental
        // ones: 200 + 100 + `new.txt` in A, plus `b.txt` in B, gives 302 files.
        QTravexLocalDataHelper everything;
        for (const Event& e : rec.events)
            if (e.kind == "send" && !e.isUpdate) {
                const QString group = keysOf(*at(parse(e.data), {"Data"})).value(0);
                QCOMPARE(e.data, QString::fromStdString(everything.buildPublicText({{group, parent()}})));
            }
        QCOMPARE(everything.filesHashed(), quint64(302));

        // The folder's own change then finds the edit; the periodic text reads nothing again.
        data.onDirectoryChanged(parent() + "A/docs/sub");
        const quint64 reported = data.filesHashed();
        QCOMPARE(reported - built, quint64(3));
        rec.events.clear();
        data.sendActualIndex();
        QCOMPARE(rec.fullIndexGroups(), QStringList({"A", "B"}));
        // The next full texts read no file, because every stamp now vouches for its file.
        QCOMPARE(data.filesHashed(), reported);
    }

    // Each change sends its message at once; the full texts wait until the changes pause, so a burst is
    // followed by one set of them.
    void fullTextsFollowABurstOfChangesOnce()
    {
        writeFile(parent() + "A/a.txt", "a");
        writeFile(parent() + "B/b.txt", "b");
        setGroups({{"A", parent()}, {"B", parent()}});
        QTravexLocalDataSettings settings = fastSettings();
        // A 200 ms quiet pause, long enough for the five changes in the loop to fall within it.
        settings.changePublishQuietMs = 200;
        QTravexLocalData data(settings);
        data.onBuildLocalData();
        Recorder rec(&data);

        for (int i = 0; i < 5; ++i) {
            writeFile(parent() + QString("A/n%1.txt").arg(i), "n");
            data.onDirectoryChanged(parent() + "A");
        }
        int changes = 0;
        for (const Event& e : rec.events)
            changes += e.kind == "send" && e.isUpdate;
        // Each of the five changes sends its update message in the same call that reported it.
        QCOMPARE(changes, 5);
        QVERIFY(rec.fullIndexGroups().isEmpty());
        // The full texts come only after the event loop runs and the pause has passed with no new
        // change.
        QTRY_COMPARE(rec.fullIndexGroups(), QStringList({"A", "B"}));
        // Waiting twice the pause shows that no second set of full texts follows.
        QTest::qWait(400);
        QCOMPARE(rec.fullIndexGroups(), QStringList({"A", "B"}));
        // B's text is the last event, so A's is the one before it, and it must include the last
        // file added.
        QVERIFY(rec.events[rec.events.size() - 2].data.contains("n4.txt"));  // A's text
    }

    // Changes that never pause still get their full texts, within the longest delay of the first one.
    void fullTextsComeWithinTheLongestDelayWhileChangesGoOn()
    {
        writeFile(parent() + "A/a.txt", "a");
        setGroups({{"A", parent()}});
        QTravexLocalDataSettings settings = fastSettings();
        // The 60 s quiet pause never passes while changes arrive every 20 ms, so only the 300 ms
        // longest delay can release the texts. The loop stops after 20 s.
        settings.changePublishQuietMs = 60000;
        settings.changePublishMaxDelayMs = 300;
        QTravexLocalData data(settings);
        data.onBuildLocalData();
        Recorder rec(&data);

        QElapsedTimer clock;
        clock.start();
        for (int i = 0; rec.fullIndexGroups().isEmpty() && clock.elapsed() < 20000; ++i) {
            writeFile(parent() + QString("A/n%1.txt").arg(i), "n");
            data.onDirectoryChanged(parent() + "A");
            QTest::qWait(20);
        }
        QCOMPARE(rec.fullIndexGroups(), QStringList({"A"}));
        // The full text is the last event, and it holds the file from the very first change.
        QVERIFY(rec.events.last().data.contains("n0.txt"));
    }

    void unchangedOrForeignFoldersReportNothing()
    {
        writeFile(parent() + "A/a.txt", "a");
        writeFile(parent() + "Elsewhere/e.txt", "e");
        // A's time is fixed, so that reporting A with no change finds nothing different.
        setFolderTime(parent() + "A");
        setGroups({{"A", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();
        Recorder rec(&data);

        // A unchanged, a folder outside every group, and a folder that does not exist: none of
        // them yields a signal.
        data.onDirectoryChanged(parent() + "A");
        data.onDirectoryChanged(parent() + "Elsewhere");
        data.onDirectoryChanged(parent() + "A/missing");
        // A folder the index does not know yet is left to the next walk.
        writeFile(parent() + "A/unknown/u.txt", "u");
        data.onDirectoryChanged(parent() + "A/unknown");
        QVERIFY(rec.events.isEmpty());
        // The unknown folder is removed again, so the start-up update below finds the same tree.
        QVERIFY(QFile::remove(parent() + "A/unknown/u.txt") && QDir().rmdir(parent() + "A/unknown"));
        // Making and removing a folder moves A's time, a change the update would rightly report.
        setFolderTime(parent() + "A");

        // A start-up update that finds no change reports the same index and rewrites nothing of it.
        const std::string before = testenv::readFile((parent() + ".data/public.json").toStdString());
        // With no request pending, a start-up update gives only the load and the end of the build.
        // The load is the same text as the file, and the file is left as it was.
        data.onBuildLocalData();
        QCOMPARE(rec.kinds(), QStringList({"load", "finished"}));
        QCOMPARE(rec.events[0].data.toStdString(), before);
        QCOMPARE(testenv::readFile((parent() + ".data/public.json").toStdString()), before);
    }

    // "Team2" starts with "Team": its change must be filed under Team2.
    void changeInTeam2IsNotFiledUnderTeam()
    {
        // An empty "Team" exists, so that a prefix match on "Team2/…" would find it.
        QDir().mkpath(parent() + "Team");
        writeFile(parent() + "Team2/t.txt", "t");
        setGroups({{"Team", parent()}, {"Team2", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();
        Recorder rec(&data);

        writeFile(parent() + "Team2/new.txt", "n");
        data.onDirectoryChanged(parent() + "Team2");
        QVERIFY(!rec.events.isEmpty());
        const IndexTree message = parse(rec.events[0].data);
        QCOMPARE(keysOf(*at(message, {"Data"})), QStringList({"Team2"}));
        QVERIFY(entriesOf(message, "Team2", "Team2/"));
        QVERIFY(at(data.publicTree(), {"Data", "Team2", "childrens", "new.txt"}));
        // "Team" gets no entry from Team2's change.
        QVERIFY(at(data.publicTree(), {"Data", "Team", "childrens"})->empty());
    }

    void polishNamesTransliteratedWithoutOverwriting()
    {
        writeFile(parent() + "A/zaba.txt", "old");
        setGroups({{"A", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();
        Recorder rec(&data);

        // "żaba.txt" would take the name of the existing "zaba.txt", while "ćma.txt" has no such
        // clash.
        writeFile(parent() + QString::fromUtf8("A/żaba.txt"), "new");
        writeFile(parent() + QString::fromUtf8("A/ćma.txt"), "moth");
        data.onDirectoryChanged(parent() + "A");

        // The old file keeps its content, and "ćma.txt" is renamed to "cma.txt".
        QCOMPARE(QString::fromStdString(testenv::readFile((parent() + "A/zaba.txt").toStdString())), QString("old"));
        QVERIFY(QFile::exists(parent() + "A/cma.txt"));
        QVERIFY(!QFile::exists(parent() + QString::fromUtf8("A/ćma.txt")));
        QCOMPARE(rec.kinds().mid(0, 2), QStringList({"load", "send"}));
        const IndexTree message = parse(rec.events[1].data);
        const IndexTree* entries = entriesOf(message, "A", "A/");
        QVERIFY(entries);
        // The clashing file is reported under its own name with its own checksum and path. The
        // index entry "zaba.txt" still holds the old file's checksum, and the refused rename is
        // logged.
        QCOMPARE(keysOf(*entries), QStringList({"cma.txt", QString::fromUtf8("żaba.txt")}));
        const IndexTree* kept = at(*entries, {QString::fromUtf8("żaba.txt")});
        QCOMPARE(field(kept, "checksum"), md5("new"));
        QCOMPARE(field(kept, "remotePath"), parent() + QString::fromUtf8("A/żaba.txt"));
        QCOMPARE(field(at(data.publicTree(), {"Data", "A", "childrens", "zaba.txt"}), "checksum"), md5("old"));
        QVERIFY(logText("travex").contains("cannot rename"));
    }

    // Names reaching group creation and deletion are single folder names; only a direct child of the
    // data root is ever deleted, never through a link.
    void groupNamesThatAreNotFolderNamesTouchNothing_data()
    {
        QTest::addColumn<QString>("name");
        // `indexed` tells whether creation is expected to add the name to the index.
        QTest::addColumn<bool>("indexed");  // a link may be indexed, never deleted through
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QString(".") << false;
        QTest::newRow("dot dot") << QString("..") << false;
        QTest::newRow("nested") << QString("A/sub") << false;
        QTest::newRow("up and over") << QString("../outside") << false;
        QTest::newRow("index folder") << QString(".data") << false;
        QTest::newRow("control character") << QString("A\n") << false;
        QTest::newRow("link to outside") << QString("Link") << true;
    }
    void groupNamesThatAreNotFolderNamesTouchNothing()
    {
        QFETCH(QString, name);
        QFETCH(bool, indexed);
        // A folder outside the parent holds a file that a delete through the "Link" symlink would
        // reach.
        const QString outside = m_root.path() + "/outside";
        writeFile(outside + "/precious.txt", "p");
        QVERIFY(QFile::link(outside, parent() + "Link"));
        writeFile(parent() + "A/sub/s.txt", "s");
        setGroups({{"A", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();

        // Each name is passed to all three paths: deletion, creation, and creation from a map.
        data.onDeleteGroup({name}, true);
        data.onCreateGroup(parent(), name, true);
        data.onCreateGroupPriv({{"groupName", name}});

        // Nothing outside, nothing under A, the index file and the home folder all remain, and the
        // link stays a link.
        QVERIFY(QFile::exists(outside + "/precious.txt"));
        QVERIFY(QFile::exists(parent() + "A/sub/s.txt"));
        QVERIFY(QFile::exists(parent() + ".data/public.json"));
        QVERIFY(QDir::home().exists());
        QVERIFY(QFileInfo(parent() + "Link").isSymLink());
        // Only "Link" is added to the index; every other name leaves "A" as the only group.
        QCOMPARE(keysOf(*at(data.publicTree(), {"Data"})), indexed ? QStringList({"A", name}) : QStringList({"A"}));
    }

    void groupCreatedAndDeleted()
    {
        writeFile(parent() + "A/a.txt", "a");
        writeFile(parent() + "Fresh/f.txt", "f");
        setGroups({{"A", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();

        // Creating a group whose folder already holds files indexes them and saves the index file.
        data.onCreateGroupPriv({{"groupName", "Fresh"}});
        IndexTree saved = parse(QString::fromStdString(testenv::readFile((parent() + ".data/public.json").toStdString())));
        QCOMPARE(keysOf(*at(saved, {"Data"})), QStringList({"A", "Fresh"}));
        QCOMPARE(field(at(saved, {"Data", "Fresh", "childrens", "f.txt"}), "checksum"), md5("f"));

        // The folder and what it holds go to the trash, and that is told; an empty folder simply goes.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/";
        QDir(trash).removeRecursively();
        QVERIFY(QDir().mkpath(parent() + "Bare"));
        QSignalSpy removed(&data, &QTravexLocalData::groupFilesRemoved);
        data.onDeleteGroup({"Fresh", "Bare"}, true);
        QVERIFY(!QFileInfo::exists(parent() + "Fresh"));
        QVERIFY(!QFileInfo::exists(parent() + "Bare"));
        QCOMPARE(QString::fromStdString(testenv::readFile((trash + "files/Fresh/f.txt").toStdString())), QString("f"));
        // Only "Fresh" raises `groupFilesRemoved`, with arguments "Fresh", true and an empty
        // string. The empty "Bare" is removed without the signal.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0), (QList<QVariant>{"Fresh", true, QString()}));
        // Its folders are no longer watched in the trash.
        for (const QString& watched : data.watcher()->directories())
            QVERIFY2(!watched.startsWith(parent() + "Fresh"), qPrintable(watched));
        // The saved index no longer lists "Fresh", and the removal is traced with its full path.
        saved = parse(QString::fromStdString(testenv::readFile((parent() + ".data/public.json").toStdString())));
        QCOMPARE(keysOf(*at(saved, {"Data"})), QStringList({"A"}));
        QVERIFY(logText("TRACE").contains("QTravexLocalData::removeGroupFiles: " + parent() + "Fresh"));
        // Removing the files of a group whose folder never existed still returns true.
        QVERIFY(data.removeGroupFiles("NeverThere"));
    }

    // Applied at one build only: a workgroup joined again later keeps its folder.
    void groupsToRemoveAppliedOnce()
    {
        writeFile(parent() + "A/a.txt", "a");
        writeFile(parent() + "Old/o.txt", "o");
        setGroups({{"A", parent()}, {"Old", parent()}});
        QTravexLocalData data(fastSettings());
        data.onBuildLocalData();  // first build writes the index file

        setGroups({{"A", parent()}});
        // The removal list is applied by the next build and then emptied.
        data.setGroupsToRemove({"Old"}, true);
        data.onBuildLocalData();
        QVERIFY(!QFileInfo::exists(parent() + "Old"));
        QVERIFY(data.groupsToRemove().isEmpty());

        writeFile(parent() + "Old/o.txt", "rejoined");
        setGroups({{"A", parent()}, {"Old", parent()}});
        // After the list was used, a rebuild with "Old" back in the groups keeps its folder and
        // indexes the new content.
        data.onBuildLocalData();
        QVERIFY(QFileInfo::exists(parent() + "Old/o.txt"));
        QCOMPARE(field(at(data.publicTree(), {"Data", "Old", "childrens", "o.txt"}), "checksum"), md5("rejoined"));
    }

    // The destructor writes the index; without a build it leaves a good file alone.
    void destructorSavesOnlyAnIndexItHas()
    {
        writeFile(parent() + "A/a.txt", "a");
        setGroups({{"A", parent()}});
        const std::string indexPath = (parent() + ".data/public.json").toStdString();
        {
            QTravexLocalData data(fastSettings());
            data.onBuildLocalData();
        }
        const std::string built = testenv::readFile(indexPath);
        QVERIFY(built.find("a.txt") != std::string::npos);
        { QTravexLocalData idle(fastSettings()); }
        QCOMPARE(testenv::readFile(indexPath), built);
    }

    // A file that never stops growing must not hold up the shutdown of the local-data thread.
    void shutdownDoesNotWaitForGrowingFile()
    {
        QDir().mkpath(parent() + "A");
        setGroups({{"A", parent()}});
        QTravexLocalDataSettings settings = fastSettings();
        // The listed pauses add up to 8550 ms, longer than the 5000 ms the thread is given to
        // finish below.
        settings.growthPausesMs = {{5000, 2000, 1000, 500, 50}};
        auto* data = new QTravexLocalData(settings);
        Recorder rec(data);
        QThread thread;
        data->moveToThread(&thread);
        // `deleteLater` on `finished` destroys the object on its own thread as the loop ends.
        connect(&thread, &QThread::finished, data, &QObject::deleteLater);
        thread.start();
        QMetaObject::invokeMethod(data, "onBuildLocalData", Qt::QueuedConnection);
        QTRY_VERIFY(rec.kinds().contains("finished"));

        std::atomic<bool> stop{false};
        const QString growing = parent() + "A/grow.bin";
        // Appends 100 bytes every 5 ms, so the file's size never settles while the test runs.
        std::thread writer([&] {
            QFile file(growing);
            if (!file.open(QIODevice::WriteOnly))
                return;
            while (!stop) {
                file.write(QByteArray(100, 'x'));
                file.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QTRY_VERIFY(QFileInfo(growing).size() > 0);
        // Queued, so the change is handled on the data object's thread while the file grows.
        QMetaObject::invokeMethod(data, "onDirectoryChanged", Qt::QueuedConnection, Q_ARG(QString, parent() + "A"));
        QTest::qWait(300);
        // The interruption is requested before the loop is told to quit, so a wait in progress can
        // see it.
        thread.requestInterruption();
        thread.quit();
        const bool finished = thread.wait(5000);
        // `stop` is set after the wait whatever its result, so the writer always ends and `join`
        // returns.
        stop = true;
        writer.join();
        QVERIFY2(finished, "the local-data thread kept waiting for the growing file");
        // Delivers the signals still queued for the recorder. No update message may be among them,
        // since the file never settled.
        QCoreApplication::processEvents();
        for (const Event& e : rec.events)
            QVERIFY(!(e.kind == "send" && e.isUpdate));
    }

    // Through the real watcher on the local-data thread: a new file, then an edit of its content
    // within the same second.
    void realWatcherReportsNewAndEditedFiles()
    {
        writeFile(parent() + "A/a.txt", "a");
        setGroups({{"A", parent()}});
        auto* data = new QTravexLocalData(fastSettings());
        Recorder rec(data);
        QThread thread;
        data->moveToThread(&thread);
        connect(&thread, &QThread::finished, data, &QObject::deleteLater);
        thread.start();
        QMetaObject::invokeMethod(data, "onBuildLocalData", Qt::QueuedConnection);
        QTRY_VERIFY(rec.kinds().contains("finished"));

        // Searches every update message for "w.txt" under "A/" with the given size and action.
        auto entryIn = [&](const QString& size, const QString& action) {
            for (const Event& e : rec.events) {
                if (e.kind != "send" || !e.isUpdate)
                    continue;
                const IndexTree message = parse(e.data);
                const IndexTree* entry = at(message, {"Data", "A", "A/", "w.txt"});
                if (entry && field(entry, "size") == size && field(entry, "action") == action)
                    return true;
            }
            return false;
        };
        writeFile(parent() + "A/w.txt", "hello", QDateTime());
        // The first report may come as added or as changed, so both actions are accepted for the
        // 5-byte file.
        QTRY_VERIFY_WITH_TIMEOUT(entryIn("5", "0") || entryIn("5", "1"), 10000);
        rec.events.clear();

        QFile file(parent() + "A/w.txt");
        // Appending " world" gives 5 + 6 = 11 bytes, which the watcher must report as a change.
        QVERIFY(file.open(QIODevice::Append));
        file.write(" world");
        file.close();
        QTRY_VERIFY_WITH_TIMEOUT(entryIn("11", "1"), 10000);

        // The same shutdown order as above, so the object is deleted on its thread before the test
        // ends.
        thread.requestInterruption();
        thread.quit();
        QVERIFY(thread.wait(5000));
    }
};

TRAVEX_QTEST_MAIN(TestLocalData)
#include "tst_qtravexlocaldata.moc"
