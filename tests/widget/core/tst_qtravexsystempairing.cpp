// Box pairing through the core against the fake box on loopback: the whole conversation as the screens
// see it, the stored box id and the device list; a box error; replacing and ending a pairing, with a
// pairModuleChanged for every change of the module and no signal of an old module reaching the screens.
#include "corefixture.h"

#include "fakebox.h"
#include "qtravexdevice.h"
#include "travexsettings.h"

#include <QSettings>

class TestQTravexSystemPairing : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    std::unique_ptr<PeerServerController> psc;
    std::unique_ptr<FakeBox> box;
    std::unique_ptr<QTravexSystem> system;
    QStringList events;

    // A box and a logged-in core whose pairing listens on a free loopback port and talks to that box.
    bool start(const FakeBox::Options& boxOptions)
    {
        events.clear();
        system.reset();
        box.reset(new FakeBox(boxOptions));
        if (!box->start())
            return false;
        QTravexSystem::Options options = CoreFixture::options(psc.get());
        options.pairModule.udpPort = 0;
        options.pairModule.bindAddress = QHostAddress(QHostAddress::LocalHost);
        options.pairModule.tcpPort = box->tcpPort();
        system.reset(new QTravexSystem(nullptr, options));
        record();
        return CoreFixture::login(*system);
    }

    static FakeBox::Options boxOptions()
    {
        FakeBox::Options o;
        o.clientPort = 0;
        o.announceIntervalMs = 50;
        return o;
    }

    // What the screens see, in order; a module change as "module" or "nomodule".
    void record()
    {
        QTravexSystem* s = system.get();
        auto add = [this](const QString& e) { events << e; };
        connect(s, &QTravexSystem::pairModuleChanged, this,
                [this, s] { events << (s->getPairModule() ? QStringLiteral("module") : QStringLiteral("nomodule")); });
        connect(s, &QTravexSystem::qmlPair, this, [add] { add(QStringLiteral("pair")); });
        connect(s, &QTravexSystem::dazaviZavConnected, this,
                [add](char pin) { add(QStringLiteral("connected") + (pin >= 3 && pin <= 5 ? "" : "(bad pin)")); });
        connect(s, &QTravexSystem::dazaviZavLoginStarted, this, [add] { add(QStringLiteral("login")); });
        connect(s, &QTravexSystem::dazaviZavPairSuccess, this, [add](QString id) { add(QStringLiteral("linked ") + id); });
        connect(s, &QTravexSystem::dazaviZavPairError, this, [add, s](uint code, QString text) {
            // The screens get the error while the module still stands.
            add(QStringLiteral("error %1 %2%3").arg(int(code)).arg(text, s->getPairModule() ? "" : " (module gone)"));
        });
        connect(s, &QTravexSystem::dazaviZavSetWifiList, this,
                [add](int status, QStringList list) { add(QStringLiteral("wifi %1 %2").arg(status).arg(list.join('|'))); });
        connect(s, &QTravexSystem::dazaviZavWifiStatus, this,
                [add](int code, QString text) { add(QStringLiteral("wifistatus %1 %2").arg(code).arg(text)); });
    }

    bool waitForEvent(const QString& prefix)
    {
        return QTest::qWaitFor([&] { return !events.filter(QRegularExpression("^" + QRegularExpression::escape(prefix))).isEmpty(); },
                               10000);
    }

    // Starts a link request and lets the box announce itself to the module that request made.
    bool link(const QString& password)
    {
        system->qmlOnDazaviZavLinkButton(password);
        if (!QTest::qWaitFor([&] { return system->getPairModule() && system->getPairModule()->state() == 2; }, 10000))
            return false;
        box->announceTo(system->getPairModule()->listeningPort());
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        psc = CoreFixture::newPeerServer();
    }

    void cleanupTestCase()
    {
        system.reset();
        box.reset();
        psc.reset();
    }

    void pairsListsAndSetsUpWifiThenFinishes()
    {
        QVERIFY(start(boxOptions()));
        QVERIFY(!system->getDevicesModel()->getById(QStringLiteral("fakebox-0001")));
        QVERIFY(link(QStringLiteral("s3cret")));
        QVERIFY(waitForEvent(QStringLiteral("linked")));
        QCOMPARE(events, (QStringList{"module", "pair", "connected", "login", "linked fakebox-0001"}));
        QCOMPARE(box->loginLine(), QByteArray("TRAVEX BOX PIN VALIDATED:") + CoreFixture::kLogin + "\ts3cret");
        QCOMPARE(QSettings().value(kSettingsDazavizavHash).toString(), QStringLiteral("fakebox-0001"));
        QTravexDevice* boxDevice = system->getDevicesModel()->getById(QStringLiteral("fakebox-0001"));
        QVERIFY(boxDevice && boxDevice->isOnline());
        // The user's own groups now have storage.
        QVERIFY(system->getGroupModel()->getGroup(fx.teamId)->hasStorage());

        system->tboxGetWifiList();
        QVERIFY(waitForEvent(QStringLiteral("wifi ")));
        QCOMPARE(events.last(), QStringLiteral("wifi 0 HomeNet|Office 5G|Guest"));
        system->tboxSetupWifi(QStringLiteral("HomeNet"), QStringLiteral("pw"));
        QVERIFY(waitForEvent(QStringLiteral("wifistatus")));
        QCOMPARE(events.last(), QStringLiteral("wifistatus 0 Wi-Fi connected"));
        QCOMPARE(box->messages().last(), QByteArray("TRAVEX BOX SETUP WIFI:HomeNet\tpw"));

        QPointer<QTravexPairModule> module = system->getPairModule();
        system->tboxParinigFinished();
        QCOMPARE(events.last(), QStringLiteral("nomodule"));
        QCOMPARE(system->getPairModule(), nullptr);
        QTRY_VERIFY(box->pairingFinished());
        QTRY_VERIFY(!module);  // deleted once the event loop got to it
        QTest::qWait(100);
        QCOMPARE(events.filter(QStringLiteral("error")), QStringList());

        // Nothing to end and no module to ask: nothing happens.
        system->cancelPairing();
        system->tboxGetWifiList();
        QCOMPARE(events.last(), QStringLiteral("nomodule"));
    }

    // A linked box whose connection breaks has stopped answering: it no longer reads online.
    void aBoxThatStopsAnsweringReadsOffline()
    {
        QVERIFY(start(boxOptions()));
        QVERIFY(link(QStringLiteral("s3cret")));
        QVERIFY(waitForEvent(QStringLiteral("linked")));
        QTravexDevice* boxDevice = system->getDevicesModel()->getById(QStringLiteral("fakebox-0001"));
        QVERIFY(boxDevice && boxDevice->isOnline());
        box.reset();
        QVERIFY(waitForEvent(QStringLiteral("error -8")));
        QVERIFY(!boxDevice->isOnline());
    }

    void aBoxErrorEndsThePairing()
    {
        FakeBox::Options o = boxOptions();
        o.errorAt = FakeBox::Step::Link;
        o.errorText = QStringLiteral("wrong password");
        QVERIFY(start(o));
        QSettings().remove(kSettingsDazavizavHash);
        QVERIFY(link(QStringLiteral("bad")));
        QVERIFY(waitForEvent(QStringLiteral("error")));
        QCOMPARE(events, (QStringList{"module", "pair", "connected", "login",
                                      "error -5 Dazavizav reported error: wrong password", "nomodule"}));
        QCOMPARE(system->getPairModule(), nullptr);
        QVERIFY(!QSettings().contains(kSettingsDazavizavHash));
        system->tboxGetWifiList();
        system->tboxSetupWifi(QStringLiteral("HomeNet"), QStringLiteral("pw"));
        QTest::qWait(100);
        QCOMPARE(events.last(), QStringLiteral("nomodule"));
    }

    // A second request replaces the first module; what the first one had queued never reaches the screens.
    void aSecondRequestReplacesTheModule()
    {
        QVERIFY(start(boxOptions()));
        system->onPairModuleInit(QStringLiteral("first"));
        QPointer<QTravexPairModule> first = system->getPairModule();
        QVERIFY(first);
        emit first->DazaviZavPairError(uint(-8), QStringLiteral("stale"));
        emit first->DazaviZavPairSuccess(QStringLiteral("stale-box"));
        // Replaced before the event loop delivers what the first module posted.
        system->onPairModuleInit(QStringLiteral("second"));
        QPointer<QTravexPairModule> second = system->getPairModule();
        QVERIFY(QTest::qWaitFor([&] { return second && second->state() == 2; }, 10000));
        box->announceTo(second->listeningPort());
        QVERIFY(second && second != first);
        QTRY_VERIFY(!first);
        QVERIFY(waitForEvent(QStringLiteral("linked")));
        QCOMPARE(box->loginLine(), QByteArray("TRAVEX BOX PIN VALIDATED:") + CoreFixture::kLogin + "\tsecond");
        QCOMPARE(events.join(","), QStringLiteral("module,pair,nomodule,module,pair,connected,login,linked fakebox-0001"));
        QVERIFY(!system->getDevicesModel()->getById(QStringLiteral("stale-box")));
        QCOMPARE(system->getPairModule(), second.data());
        // A logout ends a pairing made with that account's login.
        system->getSession()->logout();
        QTRY_COMPARE(events.last(), QStringLiteral("nomodule"));
        QTRY_VERIFY(!second);
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystemPairing)
#include "tst_qtravexsystempairing.moc"
