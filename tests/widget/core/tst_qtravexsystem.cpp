// The core's start and shutdown against the fake cloud in this process: construction, initSystem once and
// again after a logout, a second initSystem during the wait, the state dumps, shutdown with work in flight.
#include "corefixture.h"
#include "qtravexnotification.h"

#include "peer/datatask.h"
#include "peer/peerdatacontroller.h"
#include "control/servercommandpayload.h"
#include "travexutils.h"

#include <QApplication>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <thread>

// The core lets this class read how many connections its signals have.
class QTravexSystemTest
{
public:
    static int receivers(QTravexSystem* system, const char* signal) { return system->receivers(signal); }
};

class TestQTravexSystem : public QObject
{
    Q_OBJECT

    CoreFixture fx;

    static QString readText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(fx.start()); }

    void constructionLeavesModelsForTheFirstLogin()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, CoreFixture::options(psc.get()));
        QVERIFY(system.consts());
        QVERIFY(!system.getFileModel() && !system.getGroupModel() && !system.getContactModel());
        QVERIFY(system.isMyDeviceOnline());
        QVERIFY(!system.isInitialised());
        QCOMPARE(system.travexVersion(), QStringLiteral("1.6.4-0000000"));
        QVERIFY(!psc->IsStarted());
    }

    // The first dump comes after the first interval, the next ones after the second; before any log-in only
    // the transfer controller has something to write.
    void stateDumpsFollowTheirTimer()
    {
        QDir(fx.statesDir).removeRecursively();
        QDir().mkpath(fx.statesDir);
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem::Options options = CoreFixture::options(psc.get());
        options.firstStatesDumpMs = 100;
        options.statesDumpMs = 150;
        QTravexSystem system(nullptr, options);
        const QString pdc = fx.statesDir + QStringLiteral("/DataTasks.log");
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(pdc); }, 5000));
        QStringList files = QDir(fx.statesDir).entryList(QDir::Files);
        QCOMPARE(files, QStringList{QStringLiteral("DataTasks.log")});

        QVERIFY(CoreFixture::login(system));
        QVERIFY(QTest::qWaitFor([&] { return QDir(fx.statesDir).entryList(QDir::Files).size() >= 4; }, 5000));
    }

    // A peer port another program holds: the log-in tells the user that this device serves no files.
    void aTakenPeerPortIsShownToTheUser()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        PeerServerSettings settings;
        settings.peer.port = holder.serverPort();
        settings.peer.listenAddress = "127.0.0.1";
        PeerServerController psc(nullptr, nullptr, settings);
        QCOMPARE(psc.PeerPort(), (unsigned short)0);
        QTravexSystem system(nullptr, CoreFixture::options(&psc));
        QVERIFY(CoreFixture::login(system));
        QTravexNotificationModel* notes = system.getNotificationModel();
        QVERIFY(notes->notificationCount() >= 1);
        QCOMPARE(notes->notificationAt(0)->property("msg").toString(),
                 QStringLiteral("Other devices cannot fetch files from this computer: its peer port is in use."));

        auto free = CoreFixture::newPeerServer();
        QVERIFY(free->PeerPort() != 0);
        QTravexSystem fine(nullptr, CoreFixture::options(free.get()));
        QVERIFY(CoreFixture::login(fine));
        for (int i = 0; i < fine.getNotificationModel()->notificationCount(); ++i)
            QVERIFY(!fine.getNotificationModel()->notificationAt(i)->property("msg").toString().contains("peer port"));
    }

    // One set of models and connections for the process; every log-in refills them and says ready once.
    void initSystemAgainAfterALogoutKeepsTheModels()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, CoreFixture::options(psc.get()));
        QSignalSpy ready(&system, &QTravexSystem::systemInitReady);
        QSignalSpy tray(&system, &QTravexSystem::showTray);
        QSignalSpy loggedOut(&system, &QTravexSystem::loggedOut);
        QVERIFY(CoreFixture::login(system));
        QCOMPARE(ready.count(), 1);
        QVERIFY(system.isInitialised());
        QVERIFY(psc->IsStarted());
        QTravexFileModel* files = system.getFileModel();
        QTravexGroupModel* groups = system.getGroupModel();
        QTravexDevicesModel* devices = system.getDevicesModel();
        QVERIFY(files && groups && devices && system.getContactModel() && system.getNotificationModel() && system.getSearchModel() &&
                system.getFileModelFilter() && system.getLocations() &&
                system.getFavoritesModel() && system.getContactFilterModel() && system.remoteData() &&
                system.localData());
        QVERIFY(groups->getGroup(fx.teamId) && groups->getGroup(fx.labId));
        // Peers are served the workgroup folders, nothing of the application's own folders beside them.
        QVERIFY(CoreFixture::writeText(travexFolderPath() + "Team/shared.txt", "shared"));
        QVERIFY(CoreFixture::writeText(travexFolderPath() + ".data/private.txt", "private"));
        std::string resolved, why;
        const SharedRoots& roots = psc->PeerDataTasks().Roots();
        QVERIFY(roots.Resolve((travexFolderPath() + "Team/shared.txt").toStdString(), resolved, why));
        QVERIFY(!roots.Resolve((travexFolderPath() + ".data/private.txt").toStdString(), resolved, why));
        QVERIFY(devices->itemsCount() >= 1);
        // The own user is a contact, online.
        QTravexContact* own = system.getContactModel()->getContact(fx.adaId);
        QVERIFY(own && own->isOnline());
        const char* const ownSignals[] = {SIGNAL(taskCompleted(std::string)), SIGNAL(setTimelineMsg(qulonglong, uchar, QList<QVariantMap>)),
                                          SIGNAL(serverConnected()), SIGNAL(buildLocalData()), SIGNAL(sendNotification(int, QString, QObject*))};
        QList<int> receivers;
        for (const char* signal : ownSignals)
            receivers << QTravexSystemTest::receivers(&system, signal);
        QCOMPARE(receivers.first(), 1);

        system.getSession()->logout();
        QVERIFY(loggedOut.wait(5000) || loggedOut.count() == 1);
        QCOMPARE(tray.last().at(0).toBool(), false);
        QVERIFY(!psc->IsStarted());
        QCOMPARE(devices->itemsCount(), 0);

        QVERIFY(CoreFixture::login(system));
        QCOMPARE(ready.count(), 2);
        QVERIFY(psc->IsStarted());
        QCOMPARE(system.getFileModel(), files);
        QCOMPARE(system.getGroupModel(), groups);
        QCOMPARE(system.getDevicesModel(), devices);
        QVERIFY(devices->itemsCount() >= 1);
        QList<int> receiversAgain;
        for (const char* signal : ownSignals)
            receiversAgain << QTravexSystemTest::receivers(&system, signal);
        QCOMPARE(receiversAgain, receivers);
        // The group model's selection reaches the core once: one badge change for a group's unread count.
        QTravexGroup* lab = groups->getGroup(fx.labId);
        lab->setNotificationsCount(2);
        QSignalSpy badge(&system, &QTravexSystem::travexNotificationChanged);
        emit groups->changeGroupSignal(lab);
        QCOMPARE(badge.count(), 1);
        QCOMPARE(groups->allGroups().size(), 2);
    }

    // A second call while the first waits (a restore reply and a log-in reply both arriving) runs after the
    // first has finished, on the same models.
    void aSecondInitSystemDuringTheWaitFollowsTheFirst()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, CoreFixture::options(psc.get(), 400));
        int depth = 0;  // initSystem calls running
        QList<int> depthAtReady;
        QTravexFileModel* modelsAtSecond = nullptr;
        connect(&system, &QTravexSystem::systemInitReady, &system, [&] {
            depthAtReady << depth;
            modelsAtSecond = system.getFileModel();
        });
        QSignalSpy ready(&system, &QTravexSystem::systemInitReady);
        // Log in once through the session to get real texts and hashes.
        QSignalSpy init(system.getSession(), &QTravexSession::initSystem);
        QVERIFY(CoreFixture::login(system));
        QCOMPARE(init.count(), 1);
        const QVariantList args = init.takeFirst();
        QTravexFileModel* files = system.getFileModel();
        depthAtReady.clear();
        ready.clear();

        auto call = [&system, &args, &depth] {
            ++depth;
            system.initSystem(args[0].toString(), args[1].toString(), args[2].toString(), args[3].toString(),
                              args[4].toString(), args[5].value<UserDataController*>());
            --depth;
        };
        QTimer::singleShot(100, &system, call);  // lands inside the first call's wait
        call();
        QCOMPARE(ready.count(), 1);
        QVERIFY(ready.wait(5000));
        // Each said ready from its own call, never from one running inside the other.
        QCOMPARE(depthAtReady, (QList<int>{1, 0}));
        QCOMPARE(modelsAtSecond, files);
        QCOMPARE(system.getGroupModel()->allGroups().size(), 2);
    }

    // Network threads keep raising events while the core goes away: none of them reaches it afterwards.
    void shutdownWithEventsInFlightAndDownloadsQueued()
    {
        auto psc = CoreFixture::newPeerServer();
        auto system = std::make_unique<QTravexSystem>(nullptr, CoreFixture::options(psc.get()));
        QVERIFY(CoreFixture::login(*system));
        // A download from a node that is not there: queued, linking, never completing.
        auto* task = new DataTask;
        task->id = "[Team]___ghost.bin.transfer";
        task->sources.emplace_back("ghostnode", "/remote/ghost.bin");
        task->destinationPath = (downloadFolderPath() + "[Team]___ghost.bin.transfer").toStdString();
        task->completePath = (travexFolderPath() + "Team/ghost.bin").toStdString();
        task->totalSize = 100;
        psc->ReceiveData({task});
        QDir().mkpath(downloadFolderPath());
        QVERIFY(QFile::exists(downloadFolderPath()));

        std::atomic<bool> stop{false};
        std::atomic<int> raised{0};
        const auto page = std::string("[\"{\\\"userId\\\":\\\"1\\\",\\\"msg\\\":\\\"x\\\"}\"]");
        std::thread network([&] {
            std::vector<unsigned char> payload = GetTimeLineAnswerForTest(fx.teamId, page);
            while (!stop) {
                psc->OnCCMessage("gettimeline", payload);
                psc->OnCCMessage("devicechanged", std::vector<unsigned char>{'{', '}'});
                ++raised;
            }
        });
        QVERIFY(QTest::qWaitFor([&] { return raised > 50; }, 5000));
        system.reset();
        const int atDestruction = raised;
        QTest::qWait(50);
        stop = true;
        network.join();
        QVERIFY(raised > atDestruction);
        QVERIFY(!psc->IsStarted());
        // The partial transfers go with the core.
        // (downloadFolderPath() would make it again.)
        QVERIFY(!QFile::exists(travexFolderPath() + ".download"));
    }

private:
    // A "gettimeline" command as the server sends it: group id, page type, the JSON text.
    static std::vector<unsigned char> GetTimeLineAnswerForTest(std::uint64_t groupId, const std::string& json)
    {
        CommandPayloadWriter writer;
        writer.U64Field(groupId);
        writer.U8Field(0);
        writer.Text(json);
        return writer.Bytes();
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystem)
#include "tst_qtravexsystem.moc"
