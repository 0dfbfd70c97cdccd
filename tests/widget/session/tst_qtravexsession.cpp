// The session against the fake user-data service on loopback ("udserver.txt" in the working folder).
#include "fakecloudstate.h"
#include "fakeuserdataexchange.h"
#include "fakeuserdataservice.h"
#include "jsonvariantmap.h"
#include "log/logger.h"
#include "qtravexsession.h"
#include "testenv.h"
#include "travexsettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <boost/property_tree/json_parser.hpp>

#include <memory>
#include <sstream>

namespace {

// The account that initTestCase creates as adaId; kPassword is its password and the default that
// loginAndWait sends.
const std::string kLogin = "ada@example.com";
const std::string kPassword = "correct horse";

// Filled by record() as a session reports its log-in, so one log-in can be checked for the signals
// it sent, their order, the initSystem arguments and the emitting thread.
struct LoginRecord
{
    QStringList order;  // signal names in the order they arrived
    // One entry per initSystem emission, holding contacts, devices, groups, session hash, device
    // hash and the controller, in that order; tests read index 3 and 4 for the hashes and
    // loginAndWait reads index 5.
    QList<QVariantList> initArguments;
    // Set from a directly connected slot, so it holds the thread that emitted initSystem rather
    // than the thread of a receiver.
    QThread* initThread = nullptr;
};

// read_json throws on malformed text, so a malformed payload ends the calling test with an
// exception instead of yielding an empty tree.
boost::property_tree::ptree parseJson(const std::string& text)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, tree);
    return tree;
}

// Returns an empty string when the file cannot be opened, so a log that was never written reads as
// "no match" and the caller's contains or count check decides the outcome.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Drives QTravexSession against a FakeUserDataService on loopback that serves the users, groups,
// devices and sessions held in a FakeCloudState. Tests change that state directly, make the fake
// misbehave with faults, and then compare the session's signals, the QSettings it leaves and the
// requests the fake recorded.
class TestQTravexSession : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run: init clears only faults, requests and settings, so users, groups
    // and devices added by one test remain for the tests that follow.
    FakeCloudState cloud;
    // Started in initTestCase and stopped in cleanupTestCase; its request log and faults are reset
    // before each test function.
    std::unique_ptr<FakeUserDataService> service;
    // Folder that LogRegistry writes to; travex.log and jsonToVariant-Exception.log are read back
    // from it to check what the code logged.
    QString logDir;
    std::uint64_t adaId = 0;

    // Uses the default options. The tests show that a fresh session contacts the fake at once with
    // a "checkdevice" request, so tests that count requests first let that request settle.
    std::unique_ptr<QTravexSession> newSession() { return std::make_unique<QTravexSession>(); }

    std::vector<FakeUserDataRequest> requests(const std::string& command) const
    {
        std::vector<FakeUserDataRequest> found;
        for (const FakeUserDataRequest& request : service->Requests()) {
            if (request.command == command)
                found.push_back(request);
        }
        return found;
    }

    // Waits for a request to reach the fake, then long enough for its reply to be handled.
    bool settleAfter(const std::string& command)
    {
        // Polls every 10 ms and gives up after 10 s with false.
        QElapsedTimer timer;
        timer.start();
        while (requests(command).empty()) {
            if (timer.elapsed() > 10000)
                return false;
            QTest::qWait(10);
        }
        // The reply's handling cannot be observed from here, so a fixed 300 ms pause after the
        // request arrives stands in for it.
        QTest::qWait(300);
        return true;
    }

    // The connections use the session as their context object, so they end when the session is
    // destroyed; out is captured by reference and must outlive the session.
    static void record(QTravexSession& session, LoginRecord& out)
    {
        // Direct connection: the slot runs inside the emit, so initThread is the emitting thread
        // and the arguments are taken before control returns to the event loop.
        QObject::connect(&session, &QTravexSession::initSystem, &session,
                         [&out](QString contacts, QString devices, QString groups, QString sessionHash,
                                QString deviceHash, UserDataController* controller) {
                             out.order << QStringLiteral("initSystem");
                             out.initArguments << QVariantList{contacts, devices, groups, sessionHash, deviceHash,
                                                               QVariant::fromValue(controller)};
                             out.initThread = QThread::currentThread();
                         },
                         // Direct: records the thread that emits, which must be the session's own.
                         Qt::DirectConnection);
        // These use the default connection type. Their names are appended in arrival order, with
        // the message or link attached so a row can be compared in full.
        QObject::connect(&session, &QTravexSession::successLogin, &session,
                         [&out]() { out.order << QStringLiteral("successLogin"); });
        QObject::connect(&session, &QTravexSession::errorLogin, &session,
                         [&out](QString msg) { out.order << QStringLiteral("errorLogin:") + msg; });
        QObject::connect(&session, &QTravexSession::newVersionAvailable, &session,
                         [&out](QString link) { out.order << QStringLiteral("newVersionAvailable:") + link; });
    }

    // Logs in and waits for the outcome; returns the controller handed out with initSystem (or null).
    UserDataController* loginAndWait(QTravexSession& session, LoginRecord& rec, bool rememberMe,
                                     const std::string& password = kPassword)
    {
        // Connects before calling login so no early signal is lost.
        record(session, rec);
        session.login(QString::fromStdString(kLogin), QString::fromStdString(password), rememberMe);
        // Waits until the last recorded signal is something other than initSystem, that is
        // successLogin, errorLogin or newVersionAvailable. initSystem alone is not an outcome,
        // since successLogin follows it. Returns null after 10 s without an outcome.
        if (!QTest::qWaitFor([&rec]() { return !rec.order.isEmpty() && rec.order.last() != "initSystem"; }, 10000))
            return nullptr;
        // Null when no initSystem came, as with a wrong password or a newer server version.
        return rec.initArguments.isEmpty() ? nullptr : rec.initArguments[0][5].value<UserDataController*>();
    }

private Q_SLOTS:
    // The organization and application names fix where QSettings() stores its values, so every
    // default QSettings in these tests and in the session share one file.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Travex"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("Trav.ex"));
        QCoreApplication::setApplicationName(QStringLiteral("Trav.ex"));
        logDir = QString::fromStdString(testenv::root()) + QStringLiteral("/logs");
        QVERIFY(QDir().mkpath(logDir));
        // Routes the code's log files into logDir, where later tests search them for expected
        // lines.
        LogRegistry::SetLogDir(logDir.toStdString());
        UserDataController::SetTraceOutput({});

        service = std::make_unique<FakeUserDataService>(cloud);
        QVERIFY(service->Start());
        // Truncate replaces any endpoint left by an earlier run; the file holds a single
        // "host:port" line for the fake's current port.
        QFile endpoint(QStringLiteral("udserver.txt"));
        QVERIFY(endpoint.open(QIODevice::WriteOnly | QIODevice::Truncate));
        endpoint.write(QByteArray::fromStdString(service->Host() + ":" + service->PortText() + "\n"));
        endpoint.close();

        // AddUser returns the new user's id; the check at 605 rejects 0.
        adaId = cloud.AddUser(kLogin, kPassword, "Ada", "Lovelace", "https://avatars.example/ada.png");
        const std::uint64_t bob = cloud.AddUser("bob@example.com", "pw", "Bob", "Builder");
        QVERIFY(adaId != 0 && bob != 0);
        // Makes Bob one of Ada's contacts, so the contacts JSON handed out at log-in mentions
        // "Bob" (checked at 691).
        cloud.SetContact(adaId, bob, 2);
        // This group appears in the groups JSON at log-in (checked at 692).
        cloud.AddGroup(adaId, "Ada's group");
    }

    void cleanupTestCase() { service->Stop(); }

    // Runs before every test function and every data row, so each one starts without remembered
    // settings, faults or recorded requests.
    void init()
    {
        // clear() followed by sync() empties the settings file on disk before a new session reads
        // it, not only the cached values.
        QSettings().clear();
        QSettings().sync();
        service->ClearFaults();
        service->ClearRequests();
        cloud.SetCurrentVersion("1.5.0", "https://travex.example/download");
    }

    void versionRuleComparesNumbers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("newer");
        QTest::newRow("equal to the running line") << "1.6.4" << false;
        QTest::newRow("threshold") << "1.6.5" << true;
        QTest::newRow("older patch") << "1.6.3" << false;
        QTest::newRow("newer patch") << "1.6.6" << true;
        QTest::newRow("older minor") << "1.5.9" << false;
        QTest::newRow("newer minor") << "1.7" << true;
        QTest::newRow("older major") << "0.9.9" << false;
        QTest::newRow("newer major") << "2.0.0" << true;
        QTest::newRow("missing patch counts 0") << "1.6" << false;
        QTest::newRow("two-digit minor, numeric") << "1.10.0" << true;
        QTest::newRow("two-digit patch, numeric") << "1.6.10" << true;
        QTest::newRow("two-digit major, numeric") << "10" << true;
        QTest::newRow("non-numeric part counts 0") << "1.x.9" << false;
        QTest::newRow("empty part counts 0") << "1..9" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("fourth part ignored") << "1.6.4.99" << false;
    }

    void versionRuleComparesNumbers()
    {
        QFETCH(QString, version);
        QFETCH(bool, newer);
        // A static call: no session or service is involved.
        QCOMPARE(QTravexSession::isNewVersionAvailable(version), newer);
    }

    void newerServerVersionStopsTheLogin()
    {
        // 1.6.5 is the first version above 1.6.4, so the log-in stops before initSystem and
        // reports only the download link.
        cloud.SetCurrentVersion("1.6.5", "https://travex.example/new");
        auto session = newSession();
        LoginRecord rec;
        // The returned controller is null here because no initSystem comes; what matters is
        // rec.order.
        loginAndWait(*session, rec, true);
        QCOMPARE(rec.order, QStringList{QStringLiteral("newVersionAvailable:https://travex.example/new")});
        // Nothing of the log-in is kept.
        QSettings settings;
        QVERIFY(!settings.contains(kSettingsDeviceHash));
        QVERIFY(!settings.contains(kSettingsSessionId));
        QVERIFY(session->user_login().isEmpty());
    }

    void loginSendsInitSystemThenSuccessOnTheGuiThread()
    {
        auto session = newSession();
        // Stale values planted before the log-in; a remember-me-off log-in must remove them
        // (checked at 709 and 710).
        QSettings().setValue(kSettingsSessionId, QStringLiteral("stale"));
        QSettings().setValue(kSettingsUserLogin, QStringLiteral("stale"));
        LoginRecord rec;
        UserDataController* controller = loginAndWait(*session, rec, false);
        QCOMPARE(rec.order, (QStringList{QStringLiteral("initSystem"), QStringLiteral("successLogin")}));
        QVERIFY(controller != nullptr);
        // initSystem must come from the test's own thread, which is the GUI thread, even though
        // the network work happens elsewhere.
        QCOMPARE(rec.initThread, QThread::currentThread());
        // A first start, because init cleared any stored device hash.
        QVERIFY(session->isFirstStart());

        const QVariantList& args = rec.initArguments[0];
        const QString sessionHash = args[3].toString();
        const QString deviceHash = args[4].toString();
        // The session hash handed out must name a session that is open on the fake, owned by Ada
        // and bound to the same device hash.
        const std::optional<FakeSession> open = cloud.Session(sessionHash.toStdString());
        QVERIFY(open.has_value());
        QCOMPARE(open->userId, adaId);
        QCOMPARE(QString::fromStdString(open->deviceHash), deviceHash);

        // The expected texts come from the exchange's own user record. initSystem wraps each part
        // as { "Contacts":...}, with a space after the brace, and that exact text is compared.
        const boost::property_tree::ptree record = parseJson(
            FakeUserDataExchange::UserRecordJson(cloud, adaId, sessionHash.toStdString(), deviceHash.toStdString()));
        QCOMPARE(args[0].toString(),
                 QString::fromStdString("{ \"Contacts\":" + record.get<std::string>("contacts") + "}"));
        QCOMPARE(args[1].toString(),
                 QString::fromStdString("{ \"Devices\":" + record.get<std::string>("devices") + "}"));
        QCOMPARE(args[2].toString(), QString::fromStdString("{ \"Groups\":" + record.get<std::string>("groups") + "}"));
        QVERIFY(args[0].toString().contains(QStringLiteral("Bob")));
        QVERIFY(args[2].toString().contains(QStringLiteral("Ada's group")));

        // A first start sends no device hash; the server's new one is stored.
        const auto loginMessages = requests("login");
        // Two "login" messages reach the fake during one log-in; only the second, unframed one
        // carries the JSON with the device hash.
        QCOMPARE(loginMessages.size(), std::size_t(2));
        QVERIFY(!loginMessages[1].framed);
        QCOMPARE(parseJson(loginMessages[1].payload).get<std::string>("deviceHash"), std::string());
        // The device hash the server issued is the one the session now reports.
        QCOMPARE(session->deviceHash(), deviceHash);

        QCOMPARE(session->user()->displayName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(session->user()->avatarUrl(), QStringLiteral("https://avatars.example/ada.png"));
        QCOMPARE(session->user()->userId(), qulonglong(adaId));
        QCOMPARE(session->user_login(), QString::fromStdString(kLogin));

        // Remember-me off: nothing of the session is kept in the settings.
        QSettings settings;
        // Remember-me off is written as false, while the session id and login keys are removed
        // entirely.
        QCOMPARE(settings.value(kSettingsRememberMe).toBool(), false);
        QVERIFY(!settings.contains(kSettingsSessionId));
        QVERIFY(!settings.contains(kSettingsUserLogin));
        QVERIFY(!session->rememberMe());
    }

    // The device hash a log-in brings is on disk by the time the log-in is reported, not only at the next
    // turn of the event loop: a crash in between made the next log-in register the installation again.
    void newDeviceHashIsOnDiskWhenTheLoginIsReported()
    {
        // Reads the raw settings file from inside the directly connected initSystem slot. The hash
        // is therefore checked on disk during the report itself, before any later turn of the
        // event loop could write it.
        auto session = newSession();
        const QString path = QSettings().fileName();
        QString deviceHash;
        QByteArray onDisk;
        QObject::connect(session.get(), &QTravexSession::initSystem, session.get(),
                         [&](QString, QString, QString, QString, QString hash, UserDataController*) {
                             deviceHash = hash;
                             QFile file(path);
                             if (file.open(QIODevice::ReadOnly))
                                 onDisk = file.readAll();
                         },
                         Qt::DirectConnection);
        LoginRecord rec;
        QVERIFY(loginAndWait(*session, rec, true) != nullptr);
        QVERIFY(!deviceHash.isEmpty());
        // On failure the file's contents are printed to show what was on disk.
        QVERIFY2(onDisk.contains(deviceHash.toUtf8()), onDisk.constData());
    }

    // Settings that cannot be written (here a folder stands where the file goes): the log-in goes on, and the
    // log says that the device hash was not kept.
    void unwritableSettingsAreLoggedAtTheLogin()
    {
        // The settings file is removed, or was never there, and a folder of the same name is made
        // so any write to it fails.
        const QString path = QSettings().fileName();
        QVERIFY(QFile::remove(path) || !QFile::exists(path));
        QVERIFY(QDir().mkpath(path));
        auto session = newSession();
        LoginRecord rec;
        const bool loggedIn = loginAndWait(*session, rec, true) != nullptr;
        // The session is destroyed and the folder removed before any check runs. A failing QVERIFY
        // returns early, and this order keeps the folder from surviving a failed test and breaking
        // the settings of the tests after it.
        session.reset();
        QDir(path).removeRecursively();
        QVERIFY(loggedIn);
        QCOMPARE(rec.order.last(), QStringLiteral("successLogin"));
        // The logged line names the settings path that could not be written.
        QVERIFY(readText(logDir + "/travex.log")
                    .contains("QTravexSession: the device hash could not be written to " + path.toUtf8()));
    }

    // The first-start steps belong to a device the account does not know yet: the first log-in on a fresh
    // installation, and a log-in of another account (the service makes it a device of its own), but not a
    // second log-in of the same account in the same run.
    void firstStartFollowsTheDeviceOfEachLogIn()
    {
        auto session = newSession();
        QSignalSpy done(session.get(), &QTravexSession::successLogin);
        // Counts successLogin before each attempt and waits for one more. A failed log-in only
        // emits errorLogin, so it ends in a false result after 10 s.
        const auto logIn = [&](const std::string& login, const std::string& password) {
            const int before = done.count();
            session->login(QString::fromStdString(login), QString::fromStdString(password), false);
            return QTest::qWaitFor([&] { return done.count() > before; }, 10000);
        };
        QVERIFY(logIn(kLogin, kPassword));
        QVERIFY(session->isFirstStart());
        const QString adaDevice = session->deviceHash();
        // A log-out clears the first-start state.
        session->logout();
        QVERIFY(!session->isFirstStart());

        // The same account again in this run reuses the stored device hash, so it is not a first
        // start.
        QVERIFY(logIn(kLogin, kPassword));
        QVERIFY(!session->isFirstStart());
        QCOMPARE(session->deviceHash(), adaDevice);
        session->logout();

        // Another account gets a device hash of its own from the service and counts as a first
        // start again.
        QVERIFY(logIn("bob@example.com", "pw"));
        QVERIFY(session->deviceHash() != adaDevice);
        QVERIFY(session->isFirstStart());
    }

    void failedLoginReportsAndStoresNothing()
    {
        auto session = newSession();
        LoginRecord rec;
        // Null because a wrong password brings errorLogin and no initSystem.
        QVERIFY(loginAndWait(*session, rec, true, "wrong password") == nullptr);
        // Exactly one signal, carrying the service's message.
        QCOMPARE(rec.order, QStringList{QStringLiteral("errorLogin:Wrong login or password")});
        QVERIFY(!QSettings().contains(kSettingsDeviceHash));
        QVERIFY(!QSettings().contains(kSettingsSessionId));
    }

    void rememberedSessionIsRestoredAtTheNextStart()
    {
        QString sessionHash;
        QString deviceHash;
        {
            auto session = newSession();
            LoginRecord rec;
            QVERIFY(loginAndWait(*session, rec, true) != nullptr);
            sessionHash = rec.initArguments[0][3].toString();
            deviceHash = rec.initArguments[0][4].toString();
            QSettings settings;
            // Remember-me on stores all four keys, and each must match what initSystem handed out.
            QCOMPARE(settings.value(kSettingsRememberMe).toBool(), true);
            QCOMPARE(settings.value(kSettingsSessionId).toString(), sessionHash);
            QCOMPARE(settings.value(kSettingsUserLogin).toString(), QString::fromStdString(kLogin));
            QCOMPARE(settings.value(kSettingsDeviceHash).toString(), deviceHash);
            QVERIFY(session->rememberMe());
        }
        // Leaving keeps the server session open for the next start.
        const auto logouts = requests("logout");
        QCOMPARE(logouts.size(), std::size_t(1));
        QCOMPARE(logouts[0].payload, std::string("0"));
        QVERIFY(cloud.Session(sessionHash.toStdString()).has_value());
        // Clears the log so the "getuserdata" count below only sees the restored session.
        service->ClearRequests();

        // No login call: the new session restores from the settings on its own. record() is
        // attached after construction, so the test relies on the restore's signals arriving later
        // through the event loop.
        auto restored = newSession();
        QVERIFY(restored->rememberMe());
        LoginRecord rec;
        record(*restored, rec);
        QVERIFY(QTest::qWaitFor([&rec]() { return rec.order.contains(QStringLiteral("successLogin")); }, 10000));
        QCOMPARE(rec.order, (QStringList{QStringLiteral("initSystem"), QStringLiteral("successLogin")}));
        QCOMPARE(rec.initArguments[0][3].toString(), sessionHash);
        QCOMPARE(rec.initArguments[0][4].toString(), deviceHash);
        const auto restore = requests("getuserdata");
        // The restore makes exactly one "getuserdata" request, using the stored session hash
        // instead of logging in.
        QCOMPARE(restore.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(restore[0].session), sessionHash);
        QCOMPARE(restored->user_login(), QString::fromStdString(kLogin));
        // The device hash was already stored, so the restored session is not a first start.
        QVERIFY(!restored->isFirstStart());
    }

    void inconsistentRememberedSessionIsDropped_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("deviceHash");
        // Each row keeps remember-me and the login but lacks one of the two values a restore
        // needs.
        QTest::newRow("no device hash") << "session-1" << "";
        QTest::newRow("no session id") << "" << "device-1";
    }

    void inconsistentRememberedSessionIsDropped()
    {
        QFETCH(QString, sessionId);
        QFETCH(QString, deviceHash);
        {
            QSettings settings;
            settings.setValue(kSettingsRememberMe, true);
            settings.setValue(kSettingsUserLogin, QString::fromStdString(kLogin));
            if (!sessionId.isEmpty())
                settings.setValue(kSettingsSessionId, sessionId);
            if (!deviceHash.isEmpty())
                settings.setValue(kSettingsDeviceHash, deviceHash);
        }
        // The log is counted before and after construction, and the text matches the logged line
        // character for character. One more occurrence afterwards shows the check runs inside the
        // constructor.
        const int before = readText(logDir + "/travex.log")
                               .count(QStringLiteral("Error  Inconsistent configuration! \"remeber me\" set but "
                                                     "other neccessary settings not founded!"));
        auto session = newSession();
        const int after = readText(logDir + "/travex.log")
                              .count(QStringLiteral("Error  Inconsistent configuration! \"remeber me\" set but "
                                                    "other neccessary settings not founded!"));
        QCOMPARE(after, before + 1);
        QVERIFY(!session->rememberMe());
        QSettings settings;
        // All three remember-me keys are removed, not merely set false.
        QVERIFY(!settings.contains(kSettingsRememberMe));
        QVERIFY(!settings.contains(kSettingsSessionId));
        QVERIFY(!settings.contains(kSettingsUserLogin));
        // The device check is still sent, but no restore follows.
        QVERIFY(settleAfter("checkdevice"));
        QVERIFY(requests("getuserdata").empty());
    }

    void deviceCheckClearsSettingsOnlyForAnUnknownDevice_data()
    {
        // The row names give the code each reply stands for: -401, 0 and -10.
        QTest::addColumn<QString>("reply");  // how the fake answers "checkdevice"
        QTest::addColumn<bool>("cleared");
        QTest::newRow("-401 unknown device") << "unknown" << true;
        QTest::newRow("0 known device") << "known" << false;
        QTest::newRow("-10 no connection") << "refused" << false;
    }

    void deviceCheckClearsSettingsOnlyForAnUnknownDevice()
    {
        QFETCH(QString, reply);
        QFETCH(bool, cleared);
        // A hash the fake does not know, which gives the "unknown" reply unless the row replaces
        // it with a registered device.
        QString device = QStringLiteral("not-a-device");
        if (reply == "known")
            device = QString::fromStdString(cloud.AddDevice(adaId, "Laptop", 1, 100));
        if (reply == "refused")
            service->AddFault(FakeFault::On(FakeFaultKind::Refuse));
        {
            // Three unrelated keys are planted so that a reset can be seen wiping everything
            // (allKeys empty at 898), not just the device hash.
            QSettings settings;
            settings.setValue(kSettingsDeviceHash, device);
            settings.setValue(kSettingsAskForPopup, false);
            settings.setValue(kSettingsGroupFavorites + QStringLiteral("/Work"), QStringLiteral("yes"));
        }
        auto session = newSession();
        QSignalSpy resets(session.get(), &QTravexSession::resetDevice);
        // Unknown device: the device hash disappears, resetDevice is emitted once, and every key
        // is gone.
        if (cleared) {
            QTRY_VERIFY_WITH_TIMEOUT(!QSettings().contains(kSettingsDeviceHash), 10000);
            QCOMPARE(resets.count(), 1);
            QVERIFY(QSettings().allKeys().isEmpty());
        } else {
            // A refused connection records no request, so the wait is on the connection count
            // instead.
            if (reply == "refused")
                QTRY_VERIFY_WITH_TIMEOUT(service->ConnectionCount() >= 1, 10000);
            else
                QVERIFY(settleAfter("checkdevice"));
            // A further wait so that a reset arriving late would still show up before the checks.
            QTest::qWait(200);
            QCOMPARE(resets.count(), 0);
            QCOMPARE(QSettings().value(kSettingsDeviceHash).toString(), device);
            QCOMPARE(QSettings().value(kSettingsGroupFavorites + QStringLiteral("/Work")).toString(),
                     QStringLiteral("yes"));
        }
    }

    void lateDeviceResetKeepsANewLoginsSettings()
    {
        // The check of the old device answers harmlessly; its "unknown" verdict is delivered after the log-in.
        QSettings().setValue(kSettingsDeviceHash, QStringLiteral("old-device"));
        // A canned reply to "checkdevice" keeps the check of the stored hash from reporting an
        // unknown device, so the log-in can go ahead.
        service->AddFault(FakeFault::Reply("checkdevice", FakeEnvelope{0, "", ""}.Text()));
        auto session = newSession();
        LoginRecord rec;
        QVERIFY(loginAndWait(*session, rec, true) != nullptr);
        const QString newDevice = rec.initArguments[0][4].toString();
        QVERIFY(newDevice != QStringLiteral("old-device"));

        // Emitting resetDevice by hand plays the verdict arriving after the log-in. The keys the
        // new log-in wrote (device hash, session id, remember-me) must survive it.
        emit session->resetDevice();
        // Gives a queued handler time to run before the settings are read.
        QTest::qWait(50);
        QSettings settings;
        QCOMPARE(settings.value(kSettingsDeviceHash).toString(), newDevice);
        QCOMPARE(settings.value(kSettingsSessionId).toString(), rec.initArguments[0][3].toString());
        QCOMPARE(settings.value(kSettingsRememberMe).toBool(), true);
    }

    void signUpReportsSuccessAndFailure()
    {
        auto session = newSession();
        QSignalSpy success(session.get(), &QTravexSession::successRegister);
        QSignalSpy failure(session.get(), &QTravexSession::errorRegister);

        session->signUp(QStringLiteral("Grace"), QStringLiteral("Hopper"), QStringLiteral("grace@example.com"),
                        QStringLiteral("cobol"));
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 10000);
        // The success signal's first argument is the message shown to the user.
        QCOMPARE(success[0][0].toString(),
                 QStringLiteral("Registration is complete. Please activate your account using link we send to your "
                                "email"));
        const std::optional<FakeUser> grace = cloud.FindUser("grace@example.com");
        QVERIFY(grace.has_value());
        QCOMPARE(grace->firstName, std::string("Grace"));
        QCOMPARE(grace->lastName, std::string("Hopper"));
        // The stored hash is recomputed from "cobol" with the stored salt and iteration count,
        // which shows the password reached the service intact.
        QCOMPARE(grace->passwordHash, FakeCloudState::PasswordHash("cobol", grace->salt, grace->iterations));

        // The same address again is refused with errorRegister, and the success count stays 1.
        session->signUp(QStringLiteral("Again"), QStringLiteral("Grace"), QStringLiteral("grace@example.com"),
                        QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(failure.count(), 1, 10000);
        QCOMPARE(failure[0][0].toString(), QStringLiteral("User already exists"));
        QCOMPARE(success.count(), 1);
    }

    void checkPasswordAnswersSynchronously()
    {
        // The fake does not know this hash; without the reply set on the next line its check could
        // clear the stored hash, as in the unknown-device case.
        QSettings().setValue(kSettingsDeviceHash, QStringLiteral("device-for-check"));
        service->AddFault(FakeFault::Reply("checkdevice", FakeEnvelope{0, "", ""}.Text()));
        auto session = newSession();
        // checkPassword returns its answer directly, with no signal to wait for.
        QVERIFY(session->checkPassword(QString::fromStdString(kLogin), QString::fromStdString(kPassword)));
        QVERIFY(!session->checkPassword(QString::fromStdString(kLogin), QStringLiteral("nope")));
        QVERIFY(!session->checkPassword(QStringLiteral("nobody@example.com"), QString::fromStdString(kPassword)));
        const auto messages = requests("login");
        QVERIFY(messages.size() >= 2);
        // Password checks also go out as "login" messages, and the second of them carries the
        // stored device hash.
        QCOMPARE(parseJson(messages[1].payload).get<std::string>("deviceHash"), std::string("device-for-check"));
    }

    // A service that takes the connection and never answers: the password check and the log-out, which wait
    // on the GUI thread, give up by their deadline and say so; the log-out at quit gives up by its own.
    void aSilentServiceEndsTheBlockingCallsByTheirDeadlines()
    {
        using std::chrono::milliseconds;
        QTravexSession::Options options;
        // The general deadline is long, so only the 400 ms blocking deadline and the 200 ms quit
        // deadline can end the stalled calls. The limits of 3000 and 2000 ms below leave margin
        // for slow machines.
        options.requestDeadline = milliseconds(30000);
        options.blockingDeadline = milliseconds(400);
        options.quitLogoutDeadline = milliseconds(200);
        auto session = std::make_unique<QTravexSession>(options);
        LoginRecord rec;
        QVERIFY(loginAndWait(*session, rec, true) != nullptr);
        QElapsedTimer clock;

        // The fake accepts "login" requests but never answers, so checkPassword must return false
        // by its blocking deadline.
        service->AddFault(FakeFault::On(FakeFaultKind::Stall, "login", true));
        clock.start();
        QVERIFY(!session->checkPassword(QString::fromStdString(kLogin), QString::fromStdString(kPassword)));
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // The failure text of an unreached service is kept as lastRequestError.
        QCOMPARE(session->lastRequestError(), QString::fromStdString(UserDataController::FailureText()));
        // A wrong password is the service's answer, not a failure to reach it.
        QVERIFY(!session->checkPassword(QString::fromStdString(kLogin), QStringLiteral("nope")));
        // An answered check clears the previous error.
        QCOMPARE(session->lastRequestError(), QString());

        // A stalled logout still returns by the deadline. It emits logoutSignal once, turns
        // remember-me off and leaves an error message.
        service->AddFault(FakeFault::On(FakeFaultKind::Stall, "logout"));
        QSignalSpy logouts(session.get(), &QTravexSession::logoutSignal);
        clock.restart();
        session->logout();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(logouts.count(), 1);
        QVERIFY(!session->rememberMe());
        QVERIFY(!session->lastRequestError().isEmpty());

        LoginRecord again;
        // Remember-me off, to log in again for the quit case.
        QVERIFY(loginAndWait(*session, again, false) != nullptr);
        service->AddFault(FakeFault::On(FakeFaultKind::Stall, "logout"));
        clock.restart();
        // Destroying the session sends a logout at quit, which gives up after its 200 ms deadline.
        session.reset();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // Two logouts in total: the explicit one and the one at destruction.
        QCOMPARE(requests("logout").size(), std::size_t(2));
    }

    void logoutWithASessionClosesItAndForgetsIt()
    {
        auto session = newSession();
        LoginRecord rec;
        QVERIFY(loginAndWait(*session, rec, true) != nullptr);
        const QString sessionHash = rec.initArguments[0][3].toString();
        QSignalSpy logouts(session.get(), &QTravexSession::logoutSignal);
        // rememberMeChanged must fire exactly once, with false.
        QSignalSpy remember(session.get(), &QTravexSession::rememberMeChanged);
        QVERIFY(session->rememberMe());

        session->logout();
        QCOMPARE(logouts.count(), 1);
        QCOMPARE(remember.count(), 1);
        QCOMPARE(remember[0][0].toBool(), false);
        QVERIFY(!session->rememberMe());
        QVERIFY(session->user_login().isEmpty());
        const auto sent = requests("logout");
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].payload, std::string("1"));
        QCOMPARE(QString::fromStdString(sent[0].session), sessionHash);
        QVERIFY(!cloud.Session(sessionHash.toStdString()).has_value());
        QSettings settings;
        // Remember-me is written false, and the session id and login are removed.
        QCOMPARE(settings.value(kSettingsRememberMe).toBool(), false);
        QVERIFY(!settings.contains(kSettingsSessionId));
        QVERIFY(!settings.contains(kSettingsUserLogin));
        // The device stays registered.
        QVERIFY(!settings.value(kSettingsDeviceHash).toString().isEmpty());
    }

    void logoutWithoutASessionSendsNothing()
    {
        auto session = newSession();
        // Lets the constructor's device check finish, so it cannot be confused with anything
        // logout sends.
        QVERIFY(settleAfter("checkdevice"));
        QSignalSpy logouts(session.get(), &QTravexSession::logoutSignal);
        QSignalSpy remember(session.get(), &QTravexSession::rememberMeChanged);
        session->logout();
        // logoutSignal is emitted even with no session. rememberMeChanged is not, because
        // remember-me was already false.
        QCOMPARE(logouts.count(), 1);
        QCOMPARE(remember.count(), 0);
        QVERIFY(requests("logout").empty());
        QCOMPARE(QSettings().value(kSettingsRememberMe).toBool(), false);
        // Destroying a session that never logged in sends no logout either.
        session.reset();
        QVERIFY(requests("logout").empty());
    }

    void invitationReplyShapes()
    {
        // Carol has an avatar link and Dave does not; the group is owned by Ada.
        const std::uint64_t carol = cloud.AddUser("carol@example.com", "pw", "Carol", "Cole", "c.png");
        const std::uint64_t dave = cloud.AddUser("dave@example.com", "pw", "Dave", "Doe");
        const std::uint64_t group = cloud.AddGroup(adaId, "Invites");
        auto session = newSession();
        LoginRecord rec;
        UserDataController* controller = loginAndWait(*session, rec, false);
        QVERIFY(controller != nullptr);
        QSignalSpy confirms(session.get(), &QTravexSession::confirmInvitation);
        QSignalSpy invitations(session.get(), &QTravexSession::sendInvitation);

        // Unknown address: the service mails the invitee; nothing changes here.
        controller->SendInvitationAsync("stranger@example.com", "hi", 0);
        QTRY_COMPARE_WITH_TIMEOUT(confirms.count(), 1, 10000);
        // An unknown address is confirmed but brings no sendInvitation, because there is no user
        // to report.
        QCOMPARE(confirms[0][0].toBool(), true);
        QCOMPARE(invitations.count(), 0);

        // A known user, no workgroup: contact data only.
        controller->SendInvitationAsync("carol@example.com", "hi", 0);
        QTRY_COMPARE_WITH_TIMEOUT(confirms.count(), 2, 10000);
        QCOMPARE(confirms[1][0].toBool(), true);
        QCOMPARE(invitations.count(), 1);
        // The reply map carries userData and groupData. userId must arrive as an unsigned 64-bit
        // variant, not as text.
        QVariantMap reply = invitations[0][0].toMap();
        QVariantMap user = reply.value(QStringLiteral("userData")).toMap();
        QCOMPARE(user.value(QStringLiteral("userId")).type(), QVariant::ULongLong);
        QCOMPARE(user.value(QStringLiteral("userId")).toULongLong(), qulonglong(carol));
        QCOMPARE(user.value(QStringLiteral("statusId")).toInt(), 1);
        QCOMPARE(user.value(QStringLiteral("firstName")).toString(), QStringLiteral("Carol"));
        QCOMPARE(user.value(QStringLiteral("avatarLink")).toString(), QStringLiteral("c.png"));
        // Without a workgroup, groupData is present but empty.
        QVERIFY(reply.contains(QStringLiteral("groupData")));
        QVERIFY(reply.value(QStringLiteral("groupData")).toMap().isEmpty());

        // A known user into a workgroup: both parts.
        controller->SendInvitationAsync("dave@example.com", "join", group);
        QTRY_COMPARE_WITH_TIMEOUT(confirms.count(), 3, 10000);
        QCOMPARE(invitations.count(), 2);
        reply = invitations[1][0].toMap();
        const QVariantMap groupData = reply.value(QStringLiteral("groupData")).toMap();
        // Into a workgroup, groupData has 11 entries: the group, its owner and the invited user.
        QCOMPARE(groupData.size(), 11);
        QCOMPARE(groupData.value(QStringLiteral("groupId")).toULongLong(), qulonglong(group));
        QCOMPARE(groupData.value(QStringLiteral("groupName")).toString(), QStringLiteral("Invites"));
        QCOMPARE(groupData.value(QStringLiteral("ownerId")).toULongLong(), qulonglong(adaId));
        QCOMPARE(groupData.value(QStringLiteral("ownerFirstName")).toString(), QStringLiteral("Ada"));
        QCOMPARE(groupData.value(QStringLiteral("userId")).toULongLong(), qulonglong(dave));
        QCOMPARE(groupData.value(QStringLiteral("userLastName")).toString(), QStringLiteral("Doe"));
        QCOMPARE(groupData.value(QStringLiteral("statusId")).toInt(), 1);
        QCOMPARE(reply.value(QStringLiteral("userData")).toMap().value(QStringLiteral("userId")).toULongLong(),
                 qulonglong(dave));

        // Refused by the service, or an unreadable reply: not confirmed.
        controller->SendInvitationAsync(kLogin, "me", 0);
        // Inviting oneself is refused, and the confirmation carries false.
        QTRY_COMPARE_WITH_TIMEOUT(confirms.count(), 4, 10000);
        QCOMPARE(confirms[3][0].toBool(), false);
        // Called directly with unreadable text: the false confirmation is emitted within the call
        // (checked without waiting), and no sendInvitation follows.
        session->OnSendInvitation(0, "not json");
        QCOMPARE(confirms.count(), 5);
        QCOMPARE(confirms[4][0].toBool(), false);
        QCOMPARE(invitations.count(), 2);

        // A missing id reads as 0 (no such user), a missing status as -1.
        session->OnSendInvitation(0, R"({"emailSent":"false","userContactData":{"firstName":"X"}})");
        // The text parses, so sendInvitation is still emitted, with defaults for the fields it
        // lacks.
        QCOMPARE(invitations.count(), 3);
        user = invitations[2][0].toMap().value(QStringLiteral("userData")).toMap();
        QCOMPARE(user.value(QStringLiteral("userId")).toULongLong(), qulonglong(0));
        QCOMPARE(user.value(QStringLiteral("statusId")).toInt(), -1);
        QCOMPARE(user.value(QStringLiteral("lastName")).toString(), QString());
    }

    void groupUsersFromTheService()
    {
        const std::uint64_t group = cloud.AddGroup(adaId, "Members");
        const std::uint64_t erin = cloud.AddUser("erin@example.com", "pw", "Erin", "Eve", "e.png");
        // Makes Erin a member of the group; the second row of the reply below is expected to be
        // hers.
        cloud.SetMembership(group, erin, 1);
        auto session = newSession();
        LoginRecord rec;
        UserDataController* controller = loginAndWait(*session, rec, false);
        QVERIFY(controller != nullptr);
        QSignalSpy users(session.get(), &QTravexSession::groupUsers);
        QSignalSpy notes(session.get(), &QTravexSession::sendNotification);

        controller->GetGroupUsers(group);
        QTRY_COMPARE_WITH_TIMEOUT(users.count(), 1, 10000);
        QCOMPARE(users[0][0].toULongLong(), qulonglong(group));
        const QList<QVariantMap> rows = users[0][1].value<QList<QVariantMap>>();
        // Two rows come back, and the checks look only at the second, Erin's.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].value(QStringLiteral("userId")).toULongLong(), qulonglong(erin));
        QCOMPARE(rows[1].value(QStringLiteral("firstName")).toString(), QStringLiteral("Erin"));
        QCOMPARE(rows[1].value(QStringLiteral("avatar")).toString(), QStringLiteral("e.png"));
        QCOMPARE(rows[1].value(QStringLiteral("statusId")).toLongLong(), 1LL);

        // An id no group has: the handler sends a notification instead of groupUsers, so users
        // stays at 1.
        controller->GetGroupUsers(999999);
        QTRY_COMPARE_WITH_TIMEOUT(notes.count(), 1, 10000);
        // The notification's message is its second argument.
        QCOMPARE(notes[0][1].toString(), QStringLiteral("Cannot load group Users"));
        QCOMPARE(users.count(), 1);
    }

    // The reply handlers that turn a (code, text) into one signal or one notification.
    void replyHandlers_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("signal");        // "" when nothing is emitted
        QTest::addColumn<QString>("notification");  // the text of sendNotification, or ""
        // Shared readable payload. The nested object inside it must come out as an empty string
        // (checked at 1222).
        const QString map = QStringLiteral(R"({"groupId":"7","statusId":"2","nested":{"a":"b"}})");
        // With code 0 and a readable map, each of these four handlers emits the signal of its own
        // name and no notification.
        for (const char* handler : {"setGroup", "setUserContact", "setUserGroup", "setDevice"})
            QTest::addRow("%s parsed", handler) << handler << 0 << map << handler << "";
        // Code 0 with unreadable text: nothing is emitted and nothing is notified.
        for (const char* handler : {"setGroup", "setUserContact", "setUserGroup", "setDevice"})
            QTest::addRow("%s unparsable", handler) << handler << 0 << "garbage" << "" << "";
        // A failure code on these three handlers gives a fixed notification text and no signal.
        QTest::newRow("setGroup failed") << "setGroup" << -4 << "x" << "" << "Cannot create group";
        QTest::newRow("setUserContact failed") << "setUserContact" << -4 << "x" << "" << "Can't remove contact!";
        QTest::newRow("setUserGroup failed") << "setUserGroup" << -4 << "x" << "" << "Can't set user group";
        // setDevice with a failure code stays silent, even with a readable map.
        QTest::newRow("setDevice failed") << "setDevice" << -404 << map << "" << "";
        // removeDevice never emits a map signal; both success and failure end in a notification.
        QTest::newRow("removeDevice done") << "removeDevice" << 0 << "{}" << "" << "Device remove request send";
        QTest::newRow("removeDevice failed") << "removeDevice" << -10 << "x" << "" << "Can't remove device!";
        QTest::newRow("groupUsers unparsable") << "groupUsers" << 0 << "garbage" << "" << "";
        // A readable reply without groupId emits nothing.
        QTest::newRow("groupUsers without groupId") << "groupUsers" << 0 << R"({"users":[]})" << "" << "";
    }

    void replyHandlers()
    {
        QFETCH(QString, handler);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, signal);
        QFETCH(QString, notification);
        auto session = newSession();
        QStringList emitted;
        QVariantMap lastMap;
        // Returns a slot that records the given name and the map. name is captured by value
        // because the argument of the outer call ends when onMap returns.
        auto onMap = [&emitted, &lastMap](const QString& name) {
            return [&emitted, &lastMap, name](QVariantMap m) {
                emitted << name;
                lastMap = m;
            };
        };
        connect(session.get(), &QTravexSession::setGroup, this, onMap(QStringLiteral("setGroup")));
        connect(session.get(), &QTravexSession::setUserContact, this, onMap(QStringLiteral("setUserContact")));
        connect(session.get(), &QTravexSession::setUserGroup, this, onMap(QStringLiteral("setUserGroup")));
        connect(session.get(), &QTravexSession::setDevice, this, onMap(QStringLiteral("setDevice")));
        connect(session.get(), &QTravexSession::groupUsers, this,
                [&emitted](qulonglong, QList<QVariantMap>) { emitted << QStringLiteral("groupUsers"); });
        QStringList notes;
        // A failing QCOMPARE inside the lambda leaves only the lambda but still fails the test, so
        // any notification type other than 0 is caught.
        connect(session.get(), &QTravexSession::sendNotification, this,
                [&notes](int type, QString msg, QObject*) {
                    QCOMPARE(type, 0);
                    notes << msg;
                });

        const std::string body = text.toStdString();
        // The handlers are called directly on this thread, so every signal they emit reaches the
        // connected lambdas before the checks below.
        if (handler == "setGroup")
            session->OnSetGroup(code, body);
        else if (handler == "setUserContact")
            session->OnSetUserContact(code, body);
        else if (handler == "setUserGroup")
            session->OnSetUserGroup(code, body);
        else if (handler == "setDevice")
            session->OnSetDevice(code, body);
        else if (handler == "removeDevice")
            session->OnRemoveDevice(code, body);
        else if (handler == "groupUsers")
            session->OnGetGroupUsers(code, body);

        // At most one signal, and exactly the one the row names.
        QCOMPARE(emitted, signal.isEmpty() ? QStringList() : QStringList{signal});
        QCOMPARE(notes, notification.isEmpty() ? QStringList() : QStringList{notification});
        // Values come through as strings, so "7" and "2" are compared as text.
        if (!signal.isEmpty()) {
            QCOMPARE(lastMap.value(QStringLiteral("groupId")).toString(), QStringLiteral("7"));
            QCOMPARE(lastMap.value(QStringLiteral("statusId")).toString(), QStringLiteral("2"));
            QVERIFY(lastMap.contains(QStringLiteral("nested")));
            QCOMPARE(lastMap.value(QStringLiteral("nested")).toString(), QString());
        }
    }

    void jsonToVariantMapDumpsWhatItCannotRead()
    {
        // Removes the old dump so the check at 1241 only sees what this run wrote.
        QFile::remove(logDir + QStringLiteral("/jsonToVariant-Exception.log"));
        QVariantMap map;
        QVERIFY(jsonToVariantMap(R"({"a":"1","b":{"c":"2"},"d":["x"]})", map));
        QCOMPARE(map.value(QStringLiteral("a")).toString(), QStringLiteral("1"));
        // Nested objects and arrays are accepted in the input but read as empty strings.
        QCOMPARE(map.value(QStringLiteral("b")).toString(), QString());
        QCOMPARE(map.value(QStringLiteral("d")).toString(), QString());

        // A truncated object, a top-level array and an empty text. The map is refilled before each
        // attempt, to show that a failed parse empties it.
        for (const std::string& bad : {std::string("{\"a\":"), std::string("[\"x\",\"y\"]"), std::string()}) {
            map.insert(QStringLiteral("left"), QStringLiteral("over"));
            QVERIFY(!jsonToVariantMap(bad, map));
            QVERIFY(map.isEmpty());
        }
        // 5000 nested brackets must fail without crashing. After these failures the dump file must
        // mention jsonToVariantMap.
        QVERIFY(!jsonToVariantMap(std::string(5000, '[') + std::string(5000, ']'), map));
        QVERIFY(readText(logDir + QStringLiteral("/jsonToVariant-Exception.log")).contains("jsonToVariantMap"));
    }

    void flagsAndNames()
    {
        auto session = newSession();
        QSignalSpy remember(session.get(), &QTravexSession::rememberMeChanged);
        session->setRememberMe(true);
        session->setRememberMe(true);
        session->setRememberMe(false);
        // Setting a value it already has emits nothing: true, true, false gives two signals.
        QCOMPARE(remember.count(), 2);
        QCOMPARE(session->version(), QStringLiteral("1.0"));

        // The prompt, once off, stays off, also at the next start.
        QVERIFY(session->askForPopup());
        session->setAskForPopup(false);
        session->setAskForPopup(true);
        QVERIFY(!session->askForPopup());
        QCOMPARE(QSettings().value(kSettingsAskForPopup).toBool(), false);
        // A new session reads the stored false.
        QVERIFY(!newSession()->askForPopup());

        QVERIFY(!session->isOtherGroup());
        // Any key under the public-group prefix is enough for isOtherGroup to become true, with
        // the same session and no restart.
        QSettings().setValue(kSettingsGroupPublicGroup + QStringLiteral("/Shared"), QStringLiteral("/tmp"));
        QVERIFY(session->isOtherGroup());

        session->setDeviceName(QStringLiteral("Office PC"));
        // The device name goes into the user's data as given.
        QCOMPARE(session->user()->data().deviceName, std::string("Office PC"));
        QSignalSpy notes(session.get(), &QTravexSession::sendNotification);
        // sendInvite notifies within the call; the count is checked without waiting.
        session->sendInvite(QStringLiteral("x@example.com"), QStringLiteral("hello"));
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes[0][1].toString(), QStringLiteral("Invitation send to x@example.com"));
    }

    void systemUserNameFallsBack()
    {
        // qgetenv returns a null array for an unset variable, so the restore at the end can tell
        // "was unset" from "was empty". Variables that were unset stay unset afterwards.
        const QByteArray saved[3] = {qgetenv("USERNAME"), qgetenv("USER"), qgetenv("LOGNAME")};
        // Created before the variables are changed, so each answer below shows the environment is
        // read at call time.
        auto session = newSession();
        qputenv("USERNAME", "winname");
        qputenv("USER", "unixuser");
        qputenv("LOGNAME", "logname");
        // The fallback order is USERNAME, then USER, then LOGNAME, then the name of the home
        // folder.
        QCOMPARE(session->user_system_name(), QStringLiteral("winname"));
        qunsetenv("USERNAME");
        QCOMPARE(session->user_system_name(), QStringLiteral("unixuser"));
        qunsetenv("USER");
        QCOMPARE(session->user_system_name(), QStringLiteral("logname"));
        qunsetenv("LOGNAME");
        QCOMPARE(session->user_system_name(), QDir::home().dirName());
        const char* names[3] = {"USERNAME", "USER", "LOGNAME"};
        for (int i = 0; i < 3; ++i) {
            if (!saved[i].isNull())
                qputenv(names[i], saved[i]);
        }
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSession)
#include "tst_qtravexsession.moc"
