#pragma once

// The fake cloud in this process (user-data service, control server and its router on loopback ports) and a
// peer server controller of the test's own pointed at it, for tests of the application core.

#include "fakecloudgroups.h"
#include "fakecloudrouter.h"
#include "fakecloudstate.h"
#include "fakecontrolserver.h"
#include "fakeuserdataservice.h"
#include "log/logger.h"
#include "control/peerservercontroller.h"
#include "qtravexsystem.h"
#include "testenv.h"
#include "travexutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <string>

class CoreFixture
{
public:
    static constexpr const char* kLogin = "ada@example.com";
    static constexpr const char* kPassword = "ada-pw";

    FakeCloudState cloud;
    std::unique_ptr<FakeUserDataService> userData;
    std::unique_ptr<FakeControlServer> control;
    std::unique_ptr<FakeCloudRouter> router;
    std::unique_ptr<FakeCloudGroupEvents> groupEvents;
    std::uint64_t adaId = 0;
    std::uint64_t bobId = 0;
    std::uint64_t teamId = 0;
    std::uint64_t labId = 0;
    QString statesDir;

    // Call from initTestCase. Ada, Bob and the users a test adds get ids from firstUserId up.
    bool start(std::uint64_t firstUserId = 1)
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Travex"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("Trav.ex"));
        QCoreApplication::setApplicationName(QStringLiteral("Trav.ex"));
        testenv::useLogDir();
        statesDir = QString::fromStdString(testenv::root()) + QStringLiteral("/states");
        QDir().mkpath(statesDir);
        LogRegistry::SetStatesDir(statesDir.toStdString());
        UserDataController::SetTraceOutput({});

        cloud.SetPasswordIterations(10);
        cloud.SetNextUserId(firstUserId);
        adaId = cloud.AddUser(kLogin, kPassword, "Ada", "Lovelace");
        bobId = cloud.AddUser("bob@example.com", "bob-pw", "Bob", "Baker");
        cloud.SetContact(adaId, bobId, 2);
        teamId = cloud.AddGroup(adaId, "Team");
        cloud.SetMembership(teamId, bobId, 2);
        labId = cloud.AddGroup(adaId, "Lab");

        userData.reset(new FakeUserDataService(cloud));
        if (!userData->Start())
            return false;
        control.reset(new FakeControlServer());
        router.reset(new FakeCloudRouter(*control, cloud));
        groupEvents.reset(new FakeCloudGroupEvents(*router, cloud));
        return writeText("udserver.txt", userData->Host() + ":" + userData->PortText() + "\n") &&
               writeText("ccserver.txt", control->Host() + ":" + control->Port() + "\n");
    }

    // A controller of the test's own: loopback only, an ephemeral peer port.
    static std::unique_ptr<PeerServerController> newPeerServer()
    {
        PeerServerSettings settings;
        settings.peer.port = 0;
        settings.peer.listenAddress = "127.0.0.1";
        return std::unique_ptr<PeerServerController>(new PeerServerController(nullptr, nullptr, settings));
    }

    static QTravexSystem::Options options(PeerServerController* peerServer, int initWaitMs = 200)
    {
        QTravexSystem::Options o;
        o.peerServer = peerServer;
        o.initWaitMs = initWaitMs;
        return o;
    }

    // Logs in and waits for the system to be ready.
    static bool login(QTravexSystem& system, int timeoutMs = 15000)
    {
        QSignalSpy ready(&system, &QTravexSystem::systemInitReady);
        system.getSession()->login(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword), false);
        return ready.wait(timeoutMs) || ready.count() > 0;
    }

    static bool writeText(const QString& path, const std::string& text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    }
};
