// The box pages in a real window against the fake box on loopback: the pair page, the password check,
// the searching page following the box's answers, the Wi-Fi page with the box's networks and its test,
// and a box error shown on the searching page.
#include "screenfixture.h"

#include "fakebox.h"

#include <QSettings>

class TestBoxPairing : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    std::unique_ptr<FakeBox> box;

    // A window restored into the main screen whose pairing talks to a fresh fake box.
    std::unique_ptr<ScreenWindow> openMain(const FakeBox::Options& boxOptions)
    {
        box.reset(new FakeBox(boxOptions));
        if (!box->start())
            return nullptr;
        QTravexSystem::Options options = CoreFixture::options(nullptr);
        options.pairModule.udpPort = 0;
        options.pairModule.bindAddress = QHostAddress(QHostAddress::LocalHost);
        options.pairModule.tcpPort = box->tcpPort();
        options.session.blockingDeadline = std::chrono::milliseconds(2000);
        std::unique_ptr<ScreenWindow> w(new ScreenWindow(200, QUrl(), &options));
        if (!w->waitScreen(QStringLiteral("main")) || !w->waitFor(QStringLiteral("device_Dazavizav")))
            return nullptr;
        return w;
    }

    static FakeBox::Options boxOptions()
    {
        FakeBox::Options o;
        o.clientPort = 0;
        o.announceIntervalMs = 50;
        return o;
    }

    // From the device list through the password check to the searching page; the box then announces itself.
    bool startPairing(ScreenWindow& w, const QString& password)
    {
        if (!w.click(QStringLiteral("device_Dazavizav")) || !w.waitFor(QStringLiteral("boxPair")))
            return false;
        w.grab(QStringLiteral("box-pair"));
        if (!w.click(QStringLiteral("boxPairButton")) || !w.waitFor(QStringLiteral("passwordField")))
            return false;
        w.grab(QStringLiteral("box-password"));
        return w.type(QStringLiteral("passwordField"), password) && w.click(QStringLiteral("passwordEnter"));
    }

    bool announce(ScreenWindow& w)
    {
        QTravexSystem* s = w.system.get();
        if (!QTest::qWaitFor([&] { return s->getPairModule() && s->getPairModule()->state() == 2; }, 10000))
            return false;
        box->announceTo(s->getPairModule()->listeningPort());
        return true;
    }

    static QString searchingText(ScreenWindow& w, const char* property)
    {
        return w.prop(QStringLiteral("boxSearching"), property).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        ScreenWindow w;
        QVERIFY(w.logInSeededUserRemembered());
    }

    void cleanup() { box.reset(); }

    // A wrong password stays in the check and starts nothing.
    void wrongPasswordStartsNoPairing()
    {
        auto w = openMain(boxOptions());
        QVERIFY(w);
        QVERIFY(startPairing(*w, "not-it"));
        QTRY_COMPARE(w->text("passwordMessage"), QStringLiteral("Wrong password!"));
        QVERIFY(w->find("passwordField"));
        QVERIFY(!w->system->getPairModule());
    }

    // A service that never answers the check is named as the failure, not as a wrong password, once the
    // check gives up; nothing starts.
    void aSilentServiceIsNoWrongPassword()
    {
        auto w = openMain(boxOptions());
        QVERIFY(w);
        fx.userData->AddFault(FakeFault::On(FakeFaultKind::Stall, "login", true));
        QVERIFY(startPairing(*w, QString::fromLatin1(CoreFixture::kPassword)));
        QTRY_COMPARE_WITH_TIMEOUT(w->text("passwordMessage"), QString::fromStdString(UserDataController::FailureText()),
                                  10000);
        QVERIFY(!w->grab("box-password-no-service").isEmpty());
        QVERIFY(!w->system->getPairModule());
        fx.userData->ClearFaults();
    }

    // Pairing follows the box's answers to success, then the Wi-Fi page lists its networks and shows the
    // result of a test; "Finish" ends on the status page.
    void pairsAndSetsUpWifi()
    {
        auto w = openMain(boxOptions());
        QVERIFY(w);
        QVERIFY(startPairing(*w, QString::fromLatin1(CoreFixture::kPassword)));
        QVERIFY(w->waitFor("boxSearching"));
        QVERIFY(w->waitFor("menuBlock", 3000));  // the window is blocked while the box answers
        QVERIFY(announce(*w));
        QTRY_COMPARE_WITH_TIMEOUT(searchingText(*w, "bigText"),
                                  QStringLiteral("Dazavizav is successfully paired with your Trav.ex account."), 15000);
        QVERIFY(!w->grab("box-paired").isEmpty());
        QVERIFY(w->click("boxWifiSetupButton"));
        QVERIFY(w->waitFor("boxWifi"));
        QTRY_COMPARE(w->prop("wifiList", "count").toInt(), 3);
        QCOMPARE(w->prop("wifiList", "editText").toString(), QStringLiteral("HomeNet"));
        QVERIFY(w->type("wifiPassword", "secret-pass"));
        QVERIFY(w->click("wifiTest"));
        QTRY_COMPARE(w->text("wifiStatusText"), QStringLiteral("Wi-Fi connected"));
        QVERIFY(!w->grab("box-wifi").isEmpty());
        QVERIFY(w->click("wifiFinish"));
        QVERIFY(w->waitFor("boxStatus"));
        QCOMPARE(w->text("boxBigText"), QStringLiteral("Dazavizav is online!"));
        QCOMPARE(QSettings().value("dazavizav_hash").toString(), QStringLiteral("fakebox-0001"));
        // The status follows the box: the server says it went away, then that it is back.
        w->system->getDevicesModel()->setDeviceOffline(QStringLiteral("fakebox-0001"));
        QTRY_COMPARE(w->text("boxBigText"), QStringLiteral("Dazavizav is offline"));
        w->system->getDevicesModel()->setDeviceOnline(QStringLiteral("fakebox-0001"));
        QTRY_COMPARE(w->text("boxBigText"), QStringLiteral("Dazavizav is online!"));
        QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warnings.join(QLatin1Char('\n'))));
    }

    // A box that refuses the login line ends the pairing with its text on the searching page.
    void boxErrorIsShown()
    {
        FakeBox::Options o = boxOptions();
        o.errorAt = FakeBox::Step::Link;
        o.errorText = QStringLiteral("account refused");
        auto w = openMain(o);
        QVERIFY(w);
        QVERIFY(startPairing(*w, QString::fromLatin1(CoreFixture::kPassword)));
        QVERIFY(w->waitFor("boxSearching"));
        QVERIFY(announce(*w));
        QTRY_COMPARE_WITH_TIMEOUT(searchingText(*w, "bigText"), QStringLiteral("Pairing error!"), 15000);
        QVERIFY(searchingText(*w, "smallText").contains(QStringLiteral("account refused")));
        QVERIFY(!w->grab("box-error").isEmpty());
    }
};

TRAVEX_SCREENS_MAIN(TestBoxPairing)
#include "tst_boxpairing.moc"
