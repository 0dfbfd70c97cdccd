// Network events into the GUI thread: node status, a peer's index, transfer progress and completion (the
// move into the workgroup folder, its failures and the content check), raised on threads of their own.
#include "corefixture.h"
#include "indexpayload.h"
#include "logcapture.h"

#include "qtravexcontact.h"
#include "qtravexdevice.h"
#include "qtravexremotedata.h"
#include "peer/datatask.h"
#include "peer/peerdownloads.h"
#include "idownloadqueue.h"
#include "testfiles.h"

#include <QApplication>
#include <QCryptographicHash>

#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace testfiles;

template <typename Fn>
void onAnotherThread(Fn fn)
{
    std::thread thread(fn);
    thread.join();
}

std::vector<unsigned char> bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// head followed by `blanks` spaces, compressed in qCompress's layout without ever holding the spaces. The
// length field says `announced` when given, as a sender that lies about it would.
QByteArray paddedPayload(const QByteArray& head, qint64 blanks, qint64 announced = -1)
{
    const quint64 length = announced >= 0 ? quint64(announced) : quint64(head.size()) + quint64(blanks);
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xff));
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK)
        return QByteArray();
    static const QByteArray spaces(1 << 16, ' ');
    char buffer[1 << 16];
    const auto feed = [&](const char* data, qint64 size, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = uInt(size);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, int(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head.constData(), head.size(), Z_NO_FLUSH);
    for (qint64 left = blanks; left > 0; left -= spaces.size())
        feed(spaces.constData(), std::min<qint64>(left, spaces.size()), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A line of /proc/self/status in KiB.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Records the downloads the core queues instead of starting them.
class RecordingQueue : public IDownloadQueue
{
public:
    ~RecordingQueue() override
    {
        for (DataTask* task : tasks)
            delete task;
    }
    int RemoveDataTasks(const std::vector<std::string>& ids) override
    {
        withdrawn.insert(ids.begin(), ids.end());
        return static_cast<int>(ids.size());
    }
    int GetDownloadingNodes(std::vector<std::string>&) override { return 0; }
    void ReceiveData(const std::vector<DataTask*>& queued) override
    {
        for (const DataTask* task : queued)
            withdrawn.erase(task->id);
        tasks.insert(tasks.end(), queued.begin(), queued.end());
    }
    bool IsQueued(const std::string& id) override { return queued && withdrawn.count(id) == 0; }
    std::vector<DataTask*> tasks;
    bool queued = false;  // true: a download waits in the queue until withdrawn, so a stop withdraws it
    std::set<std::string> withdrawn;
};

}  // namespace

class TestQTravexSystemNetwork : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    std::unique_ptr<PeerServerController> psc;
    RecordingQueue queue;
    std::unique_ptr<QTravexSystem> system;
    std::string laptopHash;
    int fileCounter = 0;
    // What the download folder's volume has free, as the core reads it.
    std::atomic<qint64> freeBytes{qint64(1) << 40};

    // A remote file of workgroup Team offered by Bob's node, as the remote-index parser hands it over.
    QTravexFile* remoteFile(const QString& name, const QByteArray& content, bool withChecksum = true,
                            const QString& owner = QStringLiteral("bobnode"))
    {
        QVariantMap map;
        map.insert("name", name);
        map.insert("isDir", false);
        map.insert("modifiedTime", "2026-12-01T10:00:00");
        map.insert("remotePath", "/home/bob/Trav.ex/Team/" + name);
        map.insert("size", QString::number(content.size()));
        map.insert("checksum", withChecksum ? QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex())
                                            : QString());
        map.insert("groupName", "Team");
        map.insert("path", travexFolderPath() + "Team/");
        map.insert("isLocal", false);
        map.insert("owner", owner);
        map.insert("ownerName", "Bob Baker");
        system->getFileModel()->onSendFile(map);
        return system->getFileModel()->findFile(travexFolderPath() + "Team/" + name);
    }

    // The item as the download check leaves it while its transfer runs, with the part file written.
    QString downloading(QTravexFile* file, const QByteArray& partContent)
    {
        const QString taskId = system->getFileModel()->partFileNameFor(file);
        file->startDownloading();
        file->setTaskId(taskId);
        writeFile(downloadFolderPath() + taskId, partContent);
        return taskId;
    }

    // The row of the file in the Team folder, opened for it.
    int rowOf(QTravexFile* file)
    {
        QTravexFileModel* model = system->getFileModel();
        model->onOpenGroupLocation(travexFolderPath() + "Team/");
        for (int row = 0; model->getAt(row); ++row) {
            if (model->getAt(row) == file)
                return row;
        }
        return -1;
    }

    QStringList queuedPaths(std::size_t from) const
    {
        QStringList paths;
        for (std::size_t i = from; i < queue.tasks.size(); ++i)
            paths << QString::fromStdString(queue.tasks[i]->completePath);
        return paths;
    }

    // Files paused for a full disk, as the core leaves them.
    QList<QTravexFile*> pausedForSpace(const QString& stem, const QList<int>& sizes)
    {
        QList<QTravexFile*> files;
        for (int size : sizes) {
            QTravexFile* file = remoteFile(stem.arg(++fileCounter), QByteArray(size, 'p'));
            if (!file)
                return {};
            downloading(file, "p");
            files << file;
        }
        onAnotherThread([&] {
            for (QTravexFile* file : files)
                system->OnDataTaskError(file->fullPath().toStdString(), PeerDownloads::kDiskFull);
        });
        for (QTravexFile* file : files) {
            if (!QTest::qWaitFor([&] { return file->isPaused(); }, 2000))
                return {};
        }
        return files;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        laptopHash = fx.cloud.AddDevice(fx.adaId, "Laptop", 1, 100);
        psc = CoreFixture::newPeerServer();
        QTravexSystem::Options options = CoreFixture::options(psc.get());
        options.downloadQueue = &queue;
        // The automatic check stays out of the way: each test drives its items itself.
        options.downloadCheckStartMs = options.downloadCheckNewFileMs = options.downloadCheckIdleMs = 3600000;
        options.downloadNotices.quietMs = 50;
        options.downloadSpace.probeMs = 20;
        options.downloadSpace.reserveBytes = 0;
        options.freeSpace = [this](const QString&) { return freeBytes.load(); };
        options.senderReturnRetryMs = 20;
        system = std::make_unique<QTravexSystem>(nullptr, options);
        QVERIFY(CoreFixture::login(*system));
        QVERIFY(system->getDevicesModel()->getById(QString::fromStdString(laptopHash)));
    }

    void cleanupTestCase()
    {
        system.reset();
        psc.reset();
    }

    void nodeStatusSetsDevicesOnlineAndOffline_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");
        QTest::newRow("9 online") << 9 << false << true;
        QTest::newRow("0 offline") << 0 << true << false;
        QTest::newRow("5 nothing, offline") << 5 << false << false;
        QTest::newRow("5 nothing, online") << 5 << true << true;
    }
    void nodeStatusSetsDevicesOnlineAndOffline()
    {
        QFETCH(int, status);
        QFETCH(bool, before);
        QFETCH(bool, after);
        const QString hash = QString::fromStdString(laptopHash);
        QTravexDevice* laptop = system->getDevicesModel()->getById(hash);
        QVERIFY(laptop);
        if (before)
            system->getDevicesModel()->setDeviceOnline(hash);
        else
            system->getDevicesModel()->setDeviceOffline(hash);
        QSignalSpy spy(system.get(), QOverload<QVariantMap>::of(&QTravexSystem::nodeStatus));
        const std::string payload = "{\"deviceHash\":\"" + laptopHash +
                                    "\",\"deviceName\":\"Laptop\",\"deviceClass\":\"1\",\"deviceType\":\"100\","
                                    "\"status\":\"" + std::to_string(status) + "\"}";
        onAnotherThread([&] { system->OnNodeStatusChanged(bytes(payload)); });
        QCOMPARE(spy.count(), 1);  // emitted on that thread
        QCoreApplication::sendPostedEvents();  // handled on this one
        QCOMPARE(laptop->isOnline(), after);
    }

    // A contact's device the server reports offline takes the contact offline with it (the server names only
    // the device).
    void nodeStatusOfflineTakesTheContactOffline()
    {
        QTravexContact* bob = system->getContactModel()->getContact(fx.bobId);
        QVERIFY(bob);
        system->getContactModel()->setContactNodeOnline(fx.bobId, QStringLiteral("bob-desk"));
        QVERIFY(bob->isOnline());
        const std::string payload = "{\"deviceHash\":\"bob-desk\",\"deviceName\":\"Desk\",\"deviceClass\":\"1\","
                                    "\"deviceType\":\"100\",\"status\":\"0\"}";
        onAnotherThread([&] { system->OnNodeStatusChanged(bytes(payload)); });
        QCoreApplication::sendPostedEvents();
        QVERIFY(!bob->isOnline());

        // His box, online while he is away: it does not make him read online.
        system->getContactModel()->setContactNodeOnline(fx.bobId, QStringLiteral("bob-box"));
        QVERIFY(bob->isOnline());
        const std::string box = "{\"deviceHash\":\"bob-box\",\"deviceName\":\"Dazavizav\",\"deviceClass\":\"2\","
                                "\"deviceType\":\"200\",\"status\":\"9\"}";
        onAnotherThread([&] { system->OnNodeStatusChanged(bytes(box)); });
        QCoreApplication::sendPostedEvents();
        QVERIFY(!bob->isOnline());
        system->getContactModel()->setContactNodeOnline(fx.bobId, QStringLiteral("bob-box"));
        QVERIFY(!bob->isOnline());
    }

    void unusableNodeStatusPayloadsAreDropped()
    {
        QSignalSpy spy(system.get(), QOverload<QVariantMap>::of(&QTravexSystem::nodeStatus));
        onAnotherThread([&] {
            system->OnNodeStatusChanged({});
            system->OnNodeStatusChanged(bytes("not json"));
            system->OnNodeStatusChanged(bytes("{}"));
            system->OnNodeStatusChanged(bytes("[\"a\"]"));
            system->OnNodeStatusChanged(bytes("{\"deviceName\":\"x\"}"));
        });
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
    }

    // The device is online before the index is parsed: the parsed maps carry it as an owner that is online.
    void aPeersIndexSetsItsDeviceOnlineFirst()
    {
        const QString hash = QString::fromStdString(laptopHash);
        system->getDevicesModel()->setDeviceOffline(hash);
        const QByteArray index = QTravexSystem::compress(
            "{\"Data\":{\"Team\":{\"isDir\":\"true\",\"modifiedTime\":\"2026-12-01T10:00:00\",\"remotePath\":\"\\/x\\/Team\","
            "\"size\":\"4096\",\"childrens\":{\"fromlaptop.txt\":{\"isDir\":\"false\",\"modifiedTime\":\"2026-12-01T10:00:00\","
            "\"remotePath\":\"\\/x\\/Team\\/fromlaptop.txt\",\"size\":\"5\",\"checksum\":\"abc\"}}}}}",
            9);
        bool onlineWhenParsed = false;
        // The connection ends with this test: later tests parse other indexes.
        QObject scope;
        connect(system->remoteData(), &QTravexRemoteData::sendFile, &scope, [&](QVariantMap) {
            QTravexDevice* device = system->getDevicesModel()->getById(hash);
            onlineWhenParsed = device != nullptr && device->isOnline();
        });
        onAnotherThread([&] { system->OnGetIndex(0, laptopHash, index.constData(), index.size()); });
        QVERIFY(QTest::qWaitFor([&] { return onlineWhenParsed; }, 5000));
        // An index that does not uncompress is nothing, with an Error line.
        LogCapture& errors = LogCapture::Of("travex");
        errors.Clear();
        onAnotherThread([&] { system->OnGetIndex(0, laptopHash, "garbage", 7); });
        QVERIFY(errors.Contains("OnGetIndex: index of node " + laptopHash + " refused"));
    }

    // A peer's payload is inflated into a bounded buffer, whatever its length field says: a zip bomb is
    // refused instead of taking gigabytes, a real index of any length gets through.
    void peerIndexPayloadsInflateWithinABound()
    {
        const QByteArray text = QByteArray("{\"Data\":{}}") + QByteArray(300000, ' ');
        QByteArray payload = qCompress(text, 9);
        QByteArray out;
        QString why;
        QVERIFY2(IndexPayload::uncompress(payload, out, why), qPrintable(why));
        QCOMPARE(out, text);
        // A length field that understates: the stream decides.
        QByteArray understated = payload;
        understated[0] = understated[1] = understated[2] = 0;
        understated[3] = 10;
        QVERIFY2(IndexPayload::uncompress(understated, out, why), qPrintable(why));
        QCOMPARE(out, text);

        QVERIFY(!IndexPayload::uncompress(payload, out, why, 100000));
        QVERIFY2(why.contains("more than 100000"), qPrintable(why));
        QVERIFY(!IndexPayload::uncompress(understated, out, why, 100000));
        QVERIFY2(why.contains("grows past 100000"), qPrintable(why));
        QVERIFY(out.isEmpty());
        QVERIFY(!IndexPayload::uncompress(payload.left(payload.size() / 2), out, why));
        QVERIFY(!IndexPayload::uncompress(QByteArray("\0\0\0\5abc", 7), out, why));

        // What a zip bomb announces (300 MiB in a few bytes): the core drops it with an Error line.
        QByteArray bomb = qCompress(QByteArray("x"), 9);
        const quint32 huge = 300u << 20;
        for (int i = 0; i < 4; ++i)
            bomb[i] = char((huge >> (24 - 8 * i)) & 0xff);
        LogCapture& errors = LogCapture::Of("travex");
        errors.Clear();
        onAnotherThread([&] { system->OnGetIndex(0, laptopHash, bomb.constData(), bomb.size()); });
        QVERIFY(errors.Contains("refused: announces"));
    }

    // Another member's indexes sent back to back: each index from that node waits at most once (the newest
    // of a workgroup), as bytes, and one of spaces as large as the old inflate bound is refused, so the
    // burst costs a few texts of memory instead of two copies of every payload.
    void aBurstOfLargeIndexesTakesBoundedMemory()
    {
        const QByteArray head =
            "{\"Data\":{\"Team\":{\"isDir\":\"true\",\"modifiedTime\":\"2026-12-01T10:00:00\",\"remotePath\":\"\\/x\\/Team\","
            "\"size\":\"4096\",\"childrens\":{\"burst.txt\":{\"isDir\":\"false\",\"modifiedTime\":\"2026-12-01T10:00:00\","
            "\"remotePath\":\"\\/x\\/Team\\/burst.txt\",\"size\":\"5\",\"checksum\":\"abc\"}}}}}";
        const qint64 padding = 40LL << 20;
        const QByteArray index = paddedPayload(head, padding);
        const QByteArray spaces = paddedPayload(QByteArray(), 250LL << 20, 4096);
        QVERIFY(index.size() < 100000 && spaces.size() < 400000);
        const quint64 parsesBefore = system->remoteData()->fullParseCount();
        LogCapture& errors = LogCapture::Of("travex");
        errors.Clear();

        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long before = statusKiB("VmRSS:");
        onAnotherThread([&] {
            for (int i = 0; i < 6; ++i)
                system->OnGetIndex(0, laptopHash, index.constData(), quint64(index.size()));
            system->OnGetIndex(0, laptopHash, spaces.constData(), quint64(spaces.size()));
        });
        QTRY_VERIFY_WITH_TIMEOUT(system->getFileModel()->findFile(travexFolderPath() + "Team/burst.txt"), 20000);
        QTRY_VERIFY(system->remoteData()->queue().waitingCount(QString::fromStdString(laptopHash)) == 0);
        const long growthMiB = (statusKiB("VmHWM:") - before) / 1024;

        QVERIFY(errors.Contains("OnGetIndex: index of node " + laptopHash + " refused: grows past"));
        QCOMPARE(system->remoteData()->fullParseCount(), parsesBefore + 1);
#ifndef __SANITIZE_ADDRESS__
        // Six payloads of 40 MiB each made 80 MiB of text apiece, all waiting at once. (The address
        // sanitizer keeps freed blocks resident for a while, so there resident memory says nothing.)
        QVERIFY2(growthMiB < 250, qPrintable(QString::number(growthMiB) + " MiB"));
#else
        Q_UNUSED(growthMiB);
#endif
    }

    // A device's index published again without a file: the file goes from the model (the device was its
    // only owner), the rest stays as it was.
    void aRepublishedIndexDropsWhatTheDeviceNoLongerOffers()
    {
        const auto indexOf = [](const QStringList& names) {
            QStringList files;
            for (const QString& name : names)
                files << QStringLiteral("\"%1\":{\"isDir\":\"false\",\"modifiedTime\":\"2026-12-01T10:00:00\","
                                        "\"remotePath\":\"\\/x\\/Team\\/%1\",\"size\":\"5\",\"checksum\":\"abc\"}")
                             .arg(name);
            return QTravexSystem::compress("{\"Data\":{\"Team\":{\"isDir\":\"true\",\"modifiedTime\":\"2026-12-01T10:00:00\","
                                           "\"remotePath\":\"\\/x\\/Team\",\"size\":\"4096\",\"childrens\":{" +
                                               files.join(',').toUtf8() + "}}}}",
                                           9);
        };
        const QByteArray both = indexOf({"kept.txt", "withdrawn.txt"});
        const QByteArray one = indexOf({"kept.txt"});
        QTravexFileModel* files = system->getFileModel();
        onAnotherThread([&] { system->OnGetIndex(0, laptopHash, both.constData(), quint64(both.size())); });
        QTRY_VERIFY_WITH_TIMEOUT(files->findFile(travexFolderPath() + "Team/withdrawn.txt"), 10000);
        QTravexFile* kept = files->findFile(travexFolderPath() + "Team/kept.txt");
        QVERIFY(kept);
        onAnotherThread([&] { system->OnGetIndex(0, laptopHash, one.constData(), quint64(one.size())); });
        QTRY_VERIFY_WITH_TIMEOUT(!files->findFile(travexFolderPath() + "Team/withdrawn.txt"), 10000);
        QCOMPARE(files->findFile(travexFolderPath() + "Team/kept.txt"), kept);
    }

    void progressIsAPercentageOfTheSize()
    {
        QTravexFile* empty = remoteFile("empty.bin", QByteArray());
        QTravexFile* hundred = remoteFile("hundred.bin", QByteArray(100, 'x'));
        QVERIFY(empty && hundred);
        onAnotherThread([&] {
            system->OnDataTaskProgress(empty->fullPath().toStdString(), 0);
            system->OnDataTaskProgress(hundred->fullPath().toStdString(), 37);
            system->OnDataTaskProgress("/no/such/file", 1);
        });
        QTRY_COMPARE(hundred->progress(), 37);
        QCOMPARE(empty->progress(), 0);
    }

    void completionMovesThePartFileIntoTheWorkgroupFolder_data()
    {
        QTest::addColumn<bool>("deleteFolder");
        QTest::newRow("folder present") << false;
        QTest::newRow("folder deleted meanwhile, recreated") << true;
    }
    void completionMovesThePartFileIntoTheWorkgroupFolder()
    {
        QFETCH(bool, deleteFolder);
        const QString name = QStringLiteral("done%1.txt").arg(++fileCounter);
        const QByteArray content = "the whole content";
        QTravexFile* file = remoteFile(name, content);
        QVERIFY(file);
        const QString taskId = downloading(file, content);
        if (deleteFolder)
            QVERIFY(QDir(travexFolderPath() + "Team").removeRecursively());
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        onAnotherThread([&] { system->OnDataTaskCompleted(file->fullPath().toStdString()); });
        QVERIFY(notes.wait(2000));
        QCOMPARE(readFile(travexFolderPath() + "Team/" + name), content);
        QVERIFY(!QFile::exists(downloadFolderPath() + taskId));
        QVERIFY(file->isLocal());
        QVERIFY(!file->isDownloading());
        QVERIFY(file->isNewFile());
        QVERIFY(file->taskId().isEmpty());
        QCOMPARE(notes.last().at(0).toInt(), 6);
        QCOMPARE(notes.last().at(1).toString(), "<b>" + name + "</b> download completed!");
    }

    // Downloads that end together in one workgroup are one notification (and one row, one tray message).
    void completionsThatEndTogetherAreOneNotification()
    {
        QList<QTravexFile*> files;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("together%1.txt").arg(++fileCounter);
            files << remoteFile(name, name.toUtf8());
            QVERIFY(files.last());
            downloading(files.last(), name.toUtf8());
        }
        const int rows = system->getNotificationModel()->rowCount();
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        onAnotherThread([&] {
            for (QTravexFile* file : files)
                system->OnDataTaskCompleted(file->fullPath().toStdString());
        });
        QVERIFY(notes.wait(2000));
        QTest::qWait(200);
        for (QTravexFile* file : files)
            QVERIFY(file->isLocal());
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.at(0).at(0).toInt(), 6);
        QCOMPARE(notes.at(0).at(1).toString(), QStringLiteral("3 files downloaded to Team"));
        QCOMPARE(system->getNotificationModel()->rowCount(), rows + 1);
    }

    // Many downloads that end at once are put in place a slice at a time: a timer of the GUI thread gets its
    // turn before the last of them, instead of after all of them.
    void manyCompletionsLeaveTheGuiThreadTurns()
    {
        QList<QTravexFile*> files;
        for (int i = 0; i < 1500; ++i) {
            const QString name = QStringLiteral("many%1.txt").arg(++fileCounter);
            files << remoteFile(name, name.toUtf8());
            QVERIFY(files.last());
            downloading(files.last(), name.toUtf8());
        }
        auto placed = [&] {
            int n = 0;
            for (QTravexFile* file : files)
                n += file->isLocal();
            return n;
        };
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        onAnotherThread([&] {
            for (QTravexFile* file : files)
                system->OnDataTaskCompleted(file->fullPath().toStdString());
        });
        int atFirstTurn = -1;
        QTimer probe;
        probe.setInterval(1);
        connect(&probe, &QTimer::timeout, this, [&] {
            if (atFirstTurn < 0)
                atFirstTurn = placed();
        });
        probe.start();
        QTRY_COMPARE_WITH_TIMEOUT(placed(), files.size(), 60000);
        QVERIFY2(atFirstTurn >= 0 && atFirstTurn < files.size(), qPrintable(QString::number(atFirstTurn)));
        QVERIFY(QFile::exists(travexFolderPath() + "Team/" + files.last()->name()));
        QTRY_COMPARE(notes.count(), 1);
        QCOMPARE(notes.at(0).at(1).toString(), QStringLiteral("1,500 files downloaded to Team"));
    }

    // A folder in the way: the part file stays for the next try and the item is not shown as downloaded.
    void aFailedMoveKeepsThePartFile()
    {
        const QString name = QStringLiteral("blocked%1.txt").arg(++fileCounter);
        QTravexFile* file = remoteFile(name, "abc");
        QVERIFY(file);
        const QString taskId = downloading(file, "abc");
        QVERIFY(QDir().mkpath(travexFolderPath() + "Team/" + name + "/inside"));
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        onAnotherThread([&] { system->OnDataTaskCompleted(file->fullPath().toStdString()); });
        QVERIFY(notes.wait(2000));
        QCOMPARE(notes.last().at(1).toString(), "<b>" + name + "</b> - can't move file!");
        QCOMPARE(readFile(downloadFolderPath() + taskId), QByteArray("abc"));
        QVERIFY(QFileInfo(travexFolderPath() + "Team/" + name).isDir());
        QVERIFY(!file->isLocal());
        QVERIFY(!file->isDownloading());
        QVERIFY(file->taskId().isEmpty());
        QVERIFY(file->automaticDownloadHeld());
    }

    // A part file that does not match the index is thrown away and fetched once more, then given up.
    void aMismatchingDownloadIsFetchedAgainOnceThenGivenUp()
    {
        const QString name = QStringLiteral("changed%1.txt").arg(++fileCounter);
        QTravexFile* file = remoteFile(name, "the new content");
        QVERIFY(file);
        QString taskId = downloading(file, "old half + new half");
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        onAnotherThread([&] { system->OnDataTaskCompleted(file->fullPath().toStdString()); });
        QTRY_VERIFY(!QFile::exists(downloadFolderPath() + taskId));
        // Queued again from the start.
        QVERIFY(file->isDownloading());
        QVERIFY(!file->taskId().isEmpty());
        QCOMPARE(notes.count(), 0);
        QVERIFY(!QFile::exists(travexFolderPath() + "Team/" + name));
        QVERIFY(!queue.tasks.empty());
        QCOMPARE(QString::fromStdString(queue.tasks.back()->completePath), file->fullPath());
        QCOMPARE(QString::fromStdString(queue.tasks.back()->destinationPath), downloadFolderPath() + file->taskId());
        QCOMPARE(queue.tasks.back()->sources.size(), size_t(1));
        QVERIFY(queue.tasks.back()->sizeKnown);
        QCOMPARE(queue.tasks.back()->sources[0].first, std::string("bobnode"));

        taskId = file->taskId();
        writeFile(downloadFolderPath() + taskId, "still not it");
        onAnotherThread([&] { system->OnDataTaskCompleted(file->fullPath().toStdString()); });
        QVERIFY(notes.wait(2000));
        QVERIFY(notes.last().at(1).toString().startsWith("<b>" + name + "</b> - "));
        QVERIFY(!file->isDownloading());
        QVERIFY(!file->isLocal());
        QVERIFY(!QFile::exists(travexFolderPath() + "Team/" + name));
        // Left to the user: the automatic check does not fetch this version again, an explicit request does.
        QVERIFY(file->automaticDownloadHeld());
        const std::size_t queued = queue.tasks.size();
        system->onSendDownloadFiles({file});
        QVERIFY(!file->automaticDownloadHeld());
        QCOMPARE(queue.tasks.size(), queued + 1);
        QVERIFY(file->isDownloading());
    }

    void aFailedTransferResetsTheItem()
    {
        QTravexFile* file = remoteFile(QStringLiteral("failing%1.txt").arg(++fileCounter), "x");
        downloading(file, "");
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        onAnotherThread([&] { system->OnDataTaskError(file->fullPath().toStdString(), "peer gone"); });
        QVERIFY(notes.wait(2000));
        QVERIFY(notes.last().at(1).toString().endsWith("</b> - download file failed!"));
        QVERIFY(!file->isDownloading());
        QVERIFY(file->taskId().isEmpty());
    }

    // Every road a download brought back after a full disk ends by gives its slot back: a stop by the user,
    // a failure of an item that is gone, a full disk reported for one the user stopped. With the slots lost
    // nothing would ever come back. A download still paused for space can be stopped.
    void endedDownloadsGiveTheirSpaceSlotsBack()
    {
        freeBytes = 0;
        const QList<QTravexFile*> files = pausedForSpace(QStringLiteral("slot%1.bin"), {100, 200, 300, 400, 500});
        QCOMPARE(files.size(), 5);
        QTravexFile* paused = files[4];
        const QString pausedPath = paused->fullPath();
        system->qmlStopFile(rowOf(paused));  // its transfer failed: no longer in the queue
        QVERIFY(!paused->isDownloading());
        QVERIFY(!paused->isPaused());
        QVERIFY(paused->taskId().isEmpty());
        queue.queued = true;

        const std::size_t queuedBefore = queue.tasks.size();
        freeBytes = qint64(1) << 40;
        QTRY_COMPARE(queuedPaths(queuedBefore), (QStringList{files[0]->fullPath(), files[1]->fullPath(), files[2]->fullPath()}));
        freeBytes = 0;  // nothing more comes back unless a slot is given back and the space is there
        system->qmlStopFile(rowOf(files[0]));
        QVERIFY(!files[0]->isDownloading());
        const QString goneName = files[1]->name();
        const QString gonePath = files[1]->fullPath();
        QVariantMap removal;
        removal.insert("action", 2);
        removal.insert("name", goneName);
        removal.insert("isDir", false);
        removal.insert("path", travexFolderPath() + "Team/");
        removal.insert("groupName", "Team");
        removal.insert("owner", "bobnode");
        removal.insert("ownerName", "Bob Baker");
        system->getFileModel()->onSendFile(removal);
        QVERIFY(!system->getFileModel()->findFile(gonePath));
        system->qmlStopFile(rowOf(files[2]));
        QVERIFY(!files[2]->isDownloading());
        onAnotherThread([&] {
            system->OnDataTaskError(gonePath.toStdString(), "peer gone");
            system->OnDataTaskError(files[2]->fullPath().toStdString(), PeerDownloads::kDiskFull);
        });
        QTest::qWait(100);
        QVERIFY(!files[2]->isPaused());
        QCOMPARE(queuedPaths(queuedBefore).size(), 3);

        freeBytes = qint64(1) << 40;
        QTRY_COMPARE(queuedPaths(queuedBefore).size(), 4);
        QCOMPARE(queuedPaths(queuedBefore).last(), files[3]->fullPath());
        QTest::qWait(100);
        QVERIFY(!queuedPaths(queuedBefore).contains(pausedPath));
        system->qmlStopFile(rowOf(files[3]));
        queue.queued = false;
        QVERIFY(!files[3]->isDownloading());
    }

    // While downloads wait for space the download check starts nothing new: its first write would fail too
    // and stop the few the wait brought back. Once the wait has nothing left, the check starts it.
    void aFullDiskHoldsTheDownloadCheck()
    {
        freeBytes = 0;
        const QList<QTravexFile*> held = pausedForSpace(QStringLiteral("held%1.bin"), {100});
        QCOMPARE(held.size(), 1);
        QTravexFile* fresh = remoteFile(QStringLiteral("fresh%1.txt").arg(++fileCounter), "new");
        QVERIFY(fresh);
        const std::size_t queuedBefore = queue.tasks.size();
        system->getFileModel()->OnCheckFilesToDownload();
        QVERIFY(!fresh->isDownloading());
        QVERIFY(!queuedPaths(queuedBefore).contains(fresh->fullPath()));

        system->qmlStopFile(rowOf(held[0]));
        QVERIFY(!held[0]->isDownloading());
        system->getFileModel()->OnCheckFilesToDownload();
        QVERIFY(fresh->isDownloading());
        QVERIFY(queuedPaths(queuedBefore).contains(fresh->fullPath()));
        freeBytes = qint64(1) << 40;
    }

    // A full disk pauses the downloads it stopped (one notice, part files kept, items still downloading);
    // as space frees they are queued again smallest first, only what fits, a few at a time, the next one
    // when one ends.
    void aFullDiskPausesDownloadsAndBringsThemBackSmallestFirst()
    {
        freeBytes = 0;
        const QList<int> sizes = {3000, 500, 2000, 1000};
        QList<QTravexFile*> files;
        QMap<QTravexFile*, QByteArray> contents;
        for (int size : sizes) {
            const QByteArray content(size, char('a' + files.size()));
            QTravexFile* file = remoteFile(QStringLiteral("full%1.bin").arg(++fileCounter), content);
            QVERIFY(file);
            downloading(file, content.left(100));
            files << file;
            contents[file] = content;
        }
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        const std::size_t queuedBefore = queue.tasks.size();
        onAnotherThread([&] {
            for (QTravexFile* file : files)
                system->OnDataTaskError(file->fullPath().toStdString(), PeerDownloads::kDiskFull);
        });
        QTRY_VERIFY(notes.count() >= 1);
        QTest::qWait(100);
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.at(0).at(1).toString(), QStringLiteral("Disk full - downloads are paused until there is free space"));
        for (QTravexFile* file : files) {
            QVERIFY(file->isDownloading());
            QVERIFY(file->isPaused());
            QCOMPARE(readFile(downloadFolderPath() + file->taskId()), contents[file].left(100));
        }
        QCOMPARE(queue.tasks.size(), queuedBefore);  // no room: nothing comes back

        const auto queuedSince = [&](std::size_t from) {
            QStringList paths;
            for (std::size_t i = from; i < queue.tasks.size(); ++i)
                paths << QString::fromStdString(queue.tasks[i]->completePath);
            return paths;
        };
        // Room for what the 500-byte file still needs, not for the next one's 900.
        freeBytes = 1000;
        QTRY_COMPARE(queuedSince(queuedBefore), QStringList{files[1]->fullPath()});
        QTest::qWait(100);
        QCOMPARE(queuedSince(queuedBefore).size(), 1);
        QVERIFY(!files[1]->isPaused());
        QCOMPARE(QString::fromStdString(queue.tasks.back()->destinationPath), downloadFolderPath() + files[1]->taskId());

        // Plenty of room once it is in: the rest, smallest first, three at a time.
        freeBytes = qint64(1) << 40;
        writeFile(downloadFolderPath() + files[1]->taskId(), contents[files[1]]);
        onAnotherThread([&] { system->OnDataTaskCompleted(files[1]->fullPath().toStdString()); });
        QTRY_VERIFY(files[1]->isLocal());
        QTRY_COMPARE(queuedSince(queuedBefore),
                     (QStringList{files[1]->fullPath(), files[3]->fullPath(), files[2]->fullPath(), files[0]->fullPath()}));
        // Full again while they run: paused again, and not told twice.
        onAnotherThread([&] { system->OnDataTaskError(files[2]->fullPath().toStdString(), PeerDownloads::kDiskFull); });
        QTRY_VERIFY(files[2]->isPaused());
        for (QTravexFile* file : {files[3], files[0]}) {
            writeFile(downloadFolderPath() + file->taskId(), contents[file]);
            onAnotherThread([&] { system->OnDataTaskCompleted(file->fullPath().toStdString()); });
        }
        QTRY_COMPARE(queuedSince(queuedBefore).size(), 5);
        QCOMPARE(queuedSince(queuedBefore).last(), files[2]->fullPath());
        int toldFull = 0;
        for (const QVariantList& note : notes)
            toldFull += note.at(1).toString().startsWith(QStringLiteral("Disk full"));
        QCOMPARE(toldFull, 1);
    }

    // A download that failed because its sender went away is queued again when that sender is back, by its
    // node coming online or its index arriving; another sender's, or one that failed for another reason, is not.
    void aSendersReturnRetriesItsFailedDownloads_data()
    {
        QTest::addColumn<bool>("byIndex");
        QTest::newRow("node online") << false;
        QTest::newRow("index arrives") << true;
    }
    void aSendersReturnRetriesItsFailedDownloads()
    {
        QFETCH(bool, byIndex);
        const QString sender = byIndex ? QString::fromStdString(laptopHash) : QStringLiteral("returningnode");
        QTravexFile* gone = remoteFile(QStringLiteral("gone%1.txt").arg(++fileCounter), "g", true, sender);
        QTravexFile* other = remoteFile(QStringLiteral("other%1.txt").arg(++fileCounter), "o", true, "carolnode");
        QTravexFile* refused = remoteFile(QStringLiteral("refused%1.txt").arg(++fileCounter), "r", true, sender);
        QVERIFY(gone && other && refused);
        for (QTravexFile* file : {gone, other, refused})
            downloading(file, "");
        onAnotherThread([&] {
            system->OnDataTaskError(gone->fullPath().toStdString(), PeerDownloads::kSuspended);
            system->OnDataTaskError(other->fullPath().toStdString(), "Peer disconnected - task remove before start!");
            system->OnDataTaskError(refused->fullPath().toStdString(), PeerDownloads::kPastSize);
        });
        QTRY_VERIFY(!gone->isDownloading() && !other->isDownloading() && !refused->isDownloading());
        const std::size_t queuedBefore = queue.tasks.size();

        if (byIndex) {
            const QByteArray index = QTravexSystem::compress("{\"Data\":{}}", 9);
            onAnotherThread([&] { system->OnGetIndex(0, laptopHash, index.constData(), quint64(index.size())); });
        } else {
            const std::string payload = "{\"deviceHash\":\"" + sender.toStdString() +
                                        "\",\"deviceName\":\"Phone\",\"deviceClass\":\"1\",\"deviceType\":\"100\","
                                        "\"status\":\"9\"}";
            onAnotherThread([&] { system->OnNodeStatusChanged(bytes(payload)); });
        }
        QTRY_COMPARE(queue.tasks.size(), queuedBefore + 1);
        QCOMPARE(QString::fromStdString(queue.tasks.back()->completePath), gone->fullPath());
        QVERIFY(gone->isDownloading());
        QTest::qWait(100);
        QCOMPARE(queue.tasks.size(), queuedBefore + 1);
        QVERIFY(!other->isDownloading());
        QVERIFY(!refused->isDownloading());
    }

    void onlineFlagFollowsTheControlChannel()
    {
        QSignalSpy changed(system.get(), &QTravexSystem::isMyDeviceOnlineChanged);
        onAnotherThread([&] { system->OnServerDisconnected(); });
        QVERIFY(!system->isMyDeviceOnline());
        onAnotherThread([&] { system->OnServerDisconnected(); });
        QCOMPARE(changed.count(), 1);
        onAnotherThread([&] { system->OnServerConnected(); });
        QVERIFY(system->isMyDeviceOnline());
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toBool(), false);
        QCOMPARE(changed.at(1).at(0).toBool(), true);
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystemNetwork)
#include "tst_qtravexsystemnetwork.moc"
