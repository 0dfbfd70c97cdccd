// The start screens in a real window against the fake cloud: log-in checks and their texts, a server error,
// the first-start steps, a remembered session restored behind the splash, registration, and the way back to
// the log-in screen.
#include "screenfixture.h"

#include <QSettings>
#include <QUrlQuery>


class TestLoginScreens : public QObject
{
    Q_OBJECT

    CoreFixture fx;

    int loginRequests() const
    {
        int n = 0;
        for (const FakeUserDataRequest& r : fx.userData->Requests())
            n += r.command == "login" && r.framed;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        // Belongs to no workgroup, so nothing is published from this installation after the log-in.
        QVERIFY(fx.cloud.AddUser("cy@example.com", "cy-password", "Cy", "Young") != 0);
    }

    void init()
    {
        // Every case starts as a first start on a fresh installation.
        QSettings().clear();
        fx.userData->ClearFaults();
    }

    // The e-mail is checked before anything goes out: a bad one is "Invalid login!" with the focus back on
    // the field; an empty password only moves the focus; neither sends a request.
    void loginChecksItsInputFirst_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        QTest::newRow("no at") << "ada.example.com" << "pw" << "Invalid login!" << "loginEmail";
        QTest::newRow("seven-letter domain") << "ada@example.abcdefg" << "pw" << "Invalid login!" << "loginEmail";
        QTest::newRow("empty") << "" << "pw" << "Invalid login!" << "loginEmail";
        QTest::newRow("two-letter domain, no password") << "ada@example.pl" << "" << "" << "loginPassword";
        QTest::newRow("plus address, no password") << "ada+x@example.com" << "" << "" << "loginPassword";
    }
    void loginChecksItsInputFirst()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        ScreenWindow w;
        QVERIFY(w.waitFor("loginForm"));
        const int before = loginRequests();
        QVERIFY(w.setProp("loginEmail", "text", email));
        QVERIFY(w.setProp("loginPassword", "text", password));
        QVERIFY(w.click("loginButton"));
        QTRY_COMPARE(w.prop("loginMessage", "text").toString(), message);
        QTRY_VERIFY(w.find(focused + "Input")->hasActiveFocus());
        QVERIFY(w.prop("loginForm", "inputsEnabled").toBool());
        QTest::qWait(200);
        QCOMPARE(loginRequests(), before);
        QVERIFY(!w.find("splash")->isVisible());
    }

    // The form takes the keyboard as it shows: keys typed before any click fill in the e-mail; after a
    // failed restore, with the login filled in, they go to the password.
    void theFormHasTheKeyboardWhenItShows()
    {
        {
            ScreenWindow w;
            QVERIFY(w.waitFor("loginForm"));
            QVERIFY(w.waitExposed());
            // The main window hands its keyboard focus to the screens' window (the window's own test).
            w.view->requestActivate();
            QTRY_VERIFY(w.find("loginEmailInput")->hasActiveFocus());
            for (const char c : {'a', 'd', 'a'})
                QTest::keyClick(w.view, c);
            QTRY_COMPARE(w.text("loginEmail"), QStringLiteral("ada"));
        }
        {
            ScreenWindow w;
            QVERIFY(w.logInSeededUserRemembered());
        }
        fx.userData->AddFault(FakeFault::Reply("getuserdata", R"({"errorCode":"-3","message":"Session expired","data":""})"));
        ScreenWindow w;
        QVERIFY(w.waitFor("loginForm", 15000));
        w.view->requestActivate();
        QTRY_VERIFY(w.find("loginPasswordInput")->hasActiveFocus());
    }

    // Return in the password field logs in even though the e-mail field's validator is not asked; the server's
    // refusal comes back as the message, with the inputs usable again and the splash gone.
    void serverErrorIsShownAndTheFormComesBack()
    {
        ScreenWindow w;
        QVERIFY(w.type("loginEmail", QString::fromLatin1(CoreFixture::kLogin)));
        QVERIFY(w.type("loginPassword", "not-the-password"));
        QSignalSpy error(w.session(), &QTravexSession::errorLogin);
        w.key(Qt::Key_Return);
        QTRY_VERIFY(!w.prop("loginForm", "inputsEnabled").toBool() || error.count() > 0);
        QVERIFY(error.wait(15000) || error.count() == 1);
        const QString msg = error.first().first().toString();
        QVERIFY(!msg.isEmpty());
        QTRY_COMPARE(w.prop("loginMessage", "text").toString(), msg);
        QVERIFY(w.prop("loginForm", "inputsEnabled").toBool());
        QVERIFY(w.waitGone("splash"));
        QVERIFY(w.find("loginEmailInput")->isEnabled());
        QVERIFY(!w.grab("login-server-error").isEmpty());
    }

    // While the request runs the splash replaces the form; a first start then leads to the device-name step,
    // counted 1/2 when no workgroup of this installation is published yet, 1/1 when one is.
    void loginShowsTheSplashThenTheFirstStartStep_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("title");
        QTest::newRow("no workgroup") << "cy@example.com" << "cy-password" << "STEP 1/2: NAME YOUR DEVICE";
        QTest::newRow("own workgroups") << CoreFixture::kLogin << CoreFixture::kPassword << "STEP 1/1: NAME YOUR DEVICE";
    }
    void loginShowsTheSplashThenTheFirstStartStep()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, title);
        ScreenWindow w;
        QVERIFY(w.waitFor("loginForm"));
        QVERIFY(w.loginThroughScreen(login, password));
        QVERIFY(w.waitFor("splash", 5000));
        QVERIFY(!ScreenWindow::effectivelyVisible(w.find("loginForm")));
        QVERIFY(w.waitScreen("deviceName"));
        QVERIFY(w.waitFor("createDeviceName"));
        QCOMPARE(w.text("deviceStepTitle"), title);
        QCOMPARE(w.text("deviceNameField"), w.session()->user_system_name());
    }

    // Without a published workgroup: the device name, then the first workgroup under the same name rules as
    // any new group (pattern, then the exists check), then the main screen with the introduction, whose last
    // page hands over to adding members.
    void firstStartWithoutAWorkgroup()
    {
        QVERIFY(fx.cloud.AddUser("fern@example.com", "fern-password", "Fern", "Hill") != 0);
        ScreenWindow w;
        QVERIFY(w.loginThroughScreen("fern@example.com", "fern-password"));
        QVERIFY(w.waitFor("createDeviceName"));
        QVERIFY(!w.grab("first-start-device-name").isEmpty());
        QVERIFY(w.setProp("deviceNameField", "text", ""));
        QVERIFY(w.click("deviceNameNext"));
        QTest::qWait(100);
        QCOMPARE(w.root()->property("screen").toString(), QStringLiteral("deviceName"));
        QVERIFY(w.type("deviceNameField", "Office"));
        w.key(Qt::Key_Return);
        QVERIFY(w.waitFor("createWorkgroup"));
        QTRY_VERIFY_WITH_TIMEOUT(fx.cloud.Device(w.session()->deviceHash().toStdString()) &&
                                 fx.cloud.Device(w.session()->deviceHash().toStdString())->deviceName == "Office",
                                 10000);
        QCOMPARE(w.text("workgroupStepTitle"), QStringLiteral("STEP 2/2: CREATE FIRST WORKGROUP"));

        // A group of that name arrives meanwhile.
        QTravexGroupModel* groups = w.system->getGroupModel();
        groups->addGroup(new QTravexGroup(groups, 990001, QStringLiteral("Shared"), false, false));

        const struct { const char* name; const char* message; } refused[] = {
            {"ab", "Illegal group name. Do not use special characters."},
            {" Lead", "Illegal group name. Do not use special characters."},
            {"my/group", "Illegal group name. Do not use special characters."},
            {"../up", "Illegal group name. Do not use special characters."},
            {"Shared", "The name <b>Shared</b> is already taken. <br>Please choose a different name"},
        };
        for (const auto& r : refused) {
            QVERIFY(w.setProp("workgroupNameField", "text", QString::fromLatin1(r.name)));
            QVERIFY(w.setProp("workgroupMessage", "text", QString()));  // so each message shows a click that landed
            QVERIFY(w.click("workgroupCreateButton"));
            QTRY_COMPARE(w.text("workgroupMessage"), QString::fromLatin1(r.message));
            QVERIFY(w.prop("workgroupCreateButton", "enabled").toBool());
        }
        QVERIFY(!w.grab("first-start-workgroup-refused").isEmpty());
        QVERIFY(!fx.cloud.FindUser("fern@example.com") || fx.cloud.UserMemberships(fx.cloud.FindUser("fern@example.com")->userId).empty());

        QVERIFY(w.type("workgroupNameField", "Fern Studio"));
        w.key(Qt::Key_Return);
        QVERIFY(w.waitScreen("main"));
        QVERIFY(w.waitFor("onboardingBox"));
        QTRY_COMPARE(w.host->size(), QSize(1100, 650));
        const std::uint64_t fern = fx.cloud.FindUser("fern@example.com")->userId;
        QTRY_VERIFY_WITH_TIMEOUT(fx.cloud.UserMemberships(fern).size() == 1, 10000);
        QCOMPARE(fx.cloud.Group(fx.cloud.UserMemberships(fern).front().groupId)->groupName, std::string("Fern Studio"));

        const QStringList titles{"Welcome to Trav.ex", "Why you need Dazavizav", "Setup your Dazavizav",
                                 "Create sharing group", "Add first files", "Invite people to your group"};
        for (int page = 0; page < titles.size(); ++page) {
            QCOMPARE(w.text("onboardingTitle"), titles[page]);
            QCOMPARE(w.text("onboardingNext"), page < titles.size() - 1 ? QStringLiteral("Next") : QStringLiteral("OK"));
            if (page == 0)
                QVERIFY(!w.grab("onboarding").isEmpty());
            QVERIFY(w.click("onboardingNext"));
            if (page < titles.size() - 1)
                QTRY_COMPARE(w.text("onboardingTitle"), titles[page + 1]);
        }
        QVERIFY(w.waitFor("addMembers"));
        QVERIFY(w.waitGone("onboardingBox"));
        QVERIFY2(w.warnings.isEmpty(), qPrintable(w.warnings.join(QLatin1Char('\n'))));
    }

    // With a published workgroup the device name is the only step: "Next" leads to the main screen.
    void firstStartWithAWorkgroup()
    {
        ScreenWindow w;
        QVERIFY(w.loginThroughScreen(QString::fromLatin1(CoreFixture::kLogin), QString::fromLatin1(CoreFixture::kPassword)));
        QVERIFY(w.waitFor("createDeviceName"));
        QCOMPARE(w.text("deviceStepTitle"), QStringLiteral("STEP 1/1: NAME YOUR DEVICE"));
        // The local data is read while the step shows, and a group is chosen before the main screen exists.
        QTravexGroupModel* groups = w.system->getGroupModel();
        QTRY_VERIFY_WITH_TIMEOUT(groups->currentGroup() != nullptr, 10000);
        QTravexGroup* chosen = groups->currentGroup();
        QVERIFY(w.click("deviceNameNext"));
        QVERIFY(w.waitScreen("main"));
        QVERIFY(w.waitFor("onboardingBox"));
        QVERIFY(!w.find("createWorkgroup") || !ScreenWindow::effectivelyVisible(w.find("createWorkgroup")));

        // The main screen opens on that group: its row is the one current row, and it names the header.
        QTRY_COMPARE(w.prop("mainScreen", "groupObj").value<QObject*>(), static_cast<QObject*>(chosen));
        QTRY_COMPARE(w.prop("leftPanel", "currentList").toString(), QStringLiteral("groups"));
        QCOMPARE(groups->groupAt(w.prop("leftPanel", "currentRow").toInt()), chosen);
        QCOMPARE(w.text("groupName"), chosen->displayName());
    }

    // Logging out and in again in the same run goes straight to the main screen: no device-name step, no
    // introduction, and the name given at the first start stays the device's name on the account.
    void aSecondLogInInTheSameRunIsNoFirstStart()
    {
        ScreenWindow w;
        QVERIFY(w.loginThroughScreen(QString::fromLatin1(CoreFixture::kLogin), QString::fromLatin1(CoreFixture::kPassword)));
        QVERIFY(w.waitFor("createDeviceName"));
        QVERIFY(w.type("deviceNameField", "Office"));
        QVERIFY(w.click("deviceNameNext"));
        QVERIFY(w.waitScreen("main"));
        QVERIFY(w.waitFor("onboardingBox"));
        const std::string device = w.session()->deviceHash().toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(fx.cloud.Device(device) && fx.cloud.Device(device)->deviceName == "Office", 10000);

        QVERIFY(QMetaObject::invokeMethod(w.find("mainScreen"), "logout"));
        QVERIFY(w.waitScreen("start"));
        QVERIFY(w.loginThroughScreen(QString::fromLatin1(CoreFixture::kLogin), QString::fromLatin1(CoreFixture::kPassword)));
        // The device step waits for its "Next", so a wait that sees every screen on the way cannot miss it.
        QStringList screens;
        QVERIFY(QTest::qWaitFor([&] {
            const QString now = w.root()->property("screen").toString();
            if (screens.isEmpty() || screens.last() != now)
                screens << now;
            return now == "main" || now == "deviceName";
        }, 15000));
        QCOMPARE(screens.last(), QStringLiteral("main"));
        QVERIFY(w.waitFor("mainScreen"));
        QTest::qWait(300);
        QVERIFY(!w.find("onboardingBox") || !ScreenWindow::effectivelyVisible(w.find("onboardingBox")));
        QCOMPARE(fx.cloud.Device(device)->deviceName, std::string("Office"));
        QCOMPARE(w.session()->deviceHash().toStdString(), device);
    }

    // The introduction over the main screen of a member who does not own the group it opens on: the blur
    // behind the box lies on the main screen's parts where they stand and follows a resize, and "OK" shows
    // the main screen (only an owner goes on to add members). The main screen holds the window at a minimum
    // its layout fits in; the start screens get their 400 x 540 back.
    void introductionOfAMemberAndTheWindowsMinimum()
    {
        ScreenWindow w;
        QVERIFY(w.loginThroughScreen(QStringLiteral("bob@example.com"), QStringLiteral("bob-pw")));
        QVERIFY(w.waitFor("createDeviceName"));
        QVERIFY(w.click("deviceNameNext"));
        QVERIFY(w.waitScreen("main"));
        QVERIFY(w.waitFor("onboardingBox"));
        QTRY_COMPARE(w.host->size(), QSize(1100, 650));
        QTRY_COMPARE(w.host->minimumSize(), QSize(1000, 540));
        QTravexGroup* group = nullptr;
        QTRY_VERIFY((group = qobject_cast<QTravexGroup*>(w.prop("mainScreen", "groupObj").value<QObject*>())) != nullptr);
        QCOMPARE(group->displayName(), QStringLiteral("Team"));
        QVERIFY(!group->isMyGroup());

        // Each blurred copy covers its part: the toolbar, the left panel and centre, the footer.
        const auto copiesMatchTheirParts = [&w](int windowWidth) {
            QObject* blur = w.findObject(QStringLiteral("blurredScreen"));
            if (!blur)
                return false;
            const QVariantList copies = QQmlProperty::read(blur, QStringLiteral("drawnParts")).value<QJSValue>().toVariant().toList();
            if (copies.size() != 3)
                return false;
            for (const QVariant& entry : copies) {
                const QVariantMap copy = entry.toMap();
                const auto* part = qobject_cast<QQuickItem*>(copy.value("part").value<QObject*>());
                const QRectF drawn(copy.value("x").toReal(), copy.value("y").toReal(), copy.value("width").toReal(),
                                   copy.value("height").toReal());
                if (!part || drawn != QRectF(part->position(), part->size()) || part->width() != windowWidth)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY(copiesMatchTheirParts(1100));
        QVERIFY(!w.grab("introduction-over-the-main-screen").isEmpty());
        w.host->resize(1020, 600);
        QTRY_VERIFY(copiesMatchTheirParts(1020));

        for (int page = 0; page < 6; ++page) {
            QVERIFY(w.waitFor("onboardingNext"));
            const QString title = w.text("onboardingTitle");
            QVERIFY(w.click("onboardingNext"));
            if (page < 5)
                QTRY_VERIFY(w.text("onboardingTitle") != title);
        }
        QVERIFY(w.waitGone("onboardingBox"));
        QTest::qWait(300);
        QVERIFY(!w.find("addMembers") || !ScreenWindow::effectivelyVisible(w.find("addMembers")));
        QCOMPARE(w.prop("overlayLoader", "source").toUrl(), QUrl());

        // Made smaller than it may be, the window stops at the minimum.
        w.host->resize(400, 300);
        QTRY_COMPARE(w.host->size(), QSize(1000, 540));
        QVERIFY(QMetaObject::invokeMethod(w.find("mainScreen"), "logout"));
        QVERIFY(w.waitScreen("start"));
        QTRY_COMPARE(w.host->minimumSize(), QSize(400, 540));
        QTRY_COMPARE(w.host->size(), QSize(400, 540));
    }

    // A remembered session is restored behind the splash at the next start; the form never shows.
    void rememberedSessionShowsTheSplashAtOnce()
    {
        {
            ScreenWindow w;
            QVERIFY(w.logInSeededUserRemembered());
        }
        ScreenWindow w;
        QVERIFY(w.waitFor("splash", 3000));
        bool formShown = false;
        QVERIFY(QTest::qWaitFor([&] {
            QQuickItem* form = w.find("loginForm");
            formShown = formShown || (form && ScreenWindow::effectivelyVisible(form));
            return w.root()->property("screen").toString() == "main";
        }, 15000));
        QVERIFY(!formShown);
        QVERIFY(w.waitFor("mainScreen"));
    }

    // "Create account" checks its fields in order and stops at the first fault, with the focus on that field
    // and nothing sent.
    void registrationChecksInOrder_data()
    {
        QTest::addColumn<QStringList>("fields");  // first name, surname, e-mail, password
        QTest::addColumn<bool>("terms");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        const QString required = QStringLiteral("All fields are required.");
        QTest::newRow("nothing") << QStringList{"", "", "", ""} << false << required << "registerFirstNameInput";
        QTest::newRow("no surname") << QStringList{"Cy", "", "cy@x.pl", "12345678"} << true << required
                                    << "registerSurnameInput";
        QTest::newRow("no e-mail") << QStringList{"Cy", "Young", "", ""} << false << required << "registerEmailInput";
        QTest::newRow("e-mail without domain") << QStringList{"Cy", "Young", "cy@example", ""} << false
                                               << "Invalid email." << "registerEmailInput";
        QTest::newRow("plus address") << QStringList{"Cy", "Young", "cy+1@example.com", "12345678"} << true
                                      << "Invalid email." << "registerEmailInput";
        QTest::newRow("seven-letter domain") << QStringList{"Cy", "Young", "cy@example.abcdefg", "12345678"} << true
                                             << "Invalid email." << "registerEmailInput";
        QTest::newRow("seven-character password") << QStringList{"Cy", "Young", "cy@example.pl", "1234567"} << true
                                                  << "Password has to be at least 8 characters."
                                                  << "registerPasswordInput";
        QTest::newRow("terms") << QStringList{"Cy", "Young", "cy@example.pl", "12345678"} << false
                               << "You have to agree to our terms." << "registerTerms";
    }
    void registrationChecksInOrder()
    {
        QFETCH(QStringList, fields);
        QFETCH(bool, terms);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        ScreenWindow w;
        QVERIFY(w.click("newAccountLink"));
        QTRY_VERIFY(w.prop("loginOrRegister", "registerShown").toBool());
        QVERIFY(w.setProp("registerFirstName", "text", fields[0]));
        QVERIFY(w.setProp("registerSurname", "text", fields[1]));
        QVERIFY(w.setProp("registerEmail", "text", fields[2]));
        QVERIFY(w.setProp("registerPassword", "text", fields[3]));
        QVERIFY(w.setProp("registerTerms", "checked", terms));
        fx.userData->ClearRequests();
        // The form slides in; a click while it moves can miss the button on a slow machine, so the click is
        // repeated until the check answers (every row is refused before a request, so a repeat sends nothing).
        QTRY_VERIFY(w.click("createAccountButton") && w.text("registerMessage") == message);
        QCOMPARE(w.text("registerMessage"), message);
        QTRY_VERIFY(w.find(focused)->hasActiveFocus());
        QTest::qWait(100);
        QVERIFY(fx.userData->Requests().empty());
    }

    // A refused sign-up shows the service's text; an accepted one returns to the log-in screen with the
    // service's text there and empty registration fields.
    void registrationReplies()
    {
        ScreenWindow w;
        QSignalSpy failed(w.session(), &QTravexSession::errorRegister);
        QSignalSpy succeeded(w.session(), &QTravexSession::successRegister);
        QVERIFY(w.click("newAccountLink"));
        QVERIFY(w.waitFor("registerFirstName"));
        QTest::qWait(350);  // the slide
        QVERIFY(!w.grab("registration").isEmpty());
        QVERIFY(w.type("registerFirstName", "Ada"));
        QVERIFY(w.type("registerSurname", "Again"));
        QVERIFY(w.type("registerEmail", QString::fromLatin1(CoreFixture::kLogin)));
        QVERIFY(w.type("registerPassword", "long-enough"));
        QVERIFY(w.click("registerTerms"));
        w.key(Qt::Key_Space);  // Space on the focused check box toggles it back
        QVERIFY(!w.prop("registerTerms", "checked").toBool());
        w.key(Qt::Key_Space);
        QVERIFY(w.prop("registerTerms", "checked").toBool());
        QVERIFY(w.click("createAccountButton"));
        QVERIFY(failed.wait(15000) || failed.count() == 1);
        QTRY_COMPARE(w.text("registerMessage"), failed.first().first().toString());
        QVERIFY(w.prop("registerForm", "inputsEnabled").toBool());
        QVERIFY(w.waitFor("registerFirstName"));

        QVERIFY(w.type("registerEmail", "dan@example.org"));
        QVERIFY(w.find("createAccountButton"));
        w.find("createAccountButton")->forceActiveFocus();
        w.key(Qt::Key_Return);
        QVERIFY(succeeded.wait(15000) || succeeded.count() == 1);
        QTRY_VERIFY(!w.prop("loginOrRegister", "registerShown").toBool());
        QTRY_COMPARE(w.text("loginMessage"), succeeded.first().first().toString());
        QVERIFY(!w.prop("loginMessage", "error").toBool());
        QCOMPARE(w.text("registerFirstName"), QString());
        QCOMPARE(w.text("registerEmail"), QString());
        QVERIFY(fx.cloud.FindUser("dan@example.org").has_value());
        QVERIFY2(w.warnings.isEmpty(), qPrintable(w.warnings.join(QLatin1Char('\n'))));
    }

    // A remembered session the service no longer knows: the splash gives way to the form, which offers the
    // remembered login and the service's text.
    void failedRestoreShowsTheFormWithTheLogin()
    {
        {
            ScreenWindow w;
            QVERIFY(w.logInSeededUserRemembered());
        }
        fx.userData->AddFault(FakeFault::Reply("getuserdata", R"({"errorCode":"-3","message":"Session expired","data":""})"));
        ScreenWindow w;
        QVERIFY(w.waitFor("loginForm", 15000));
        QTRY_COMPARE(w.text("loginMessage"), QStringLiteral("Session expired"));
        QCOMPARE(w.text("loginEmail"), QString::fromLatin1(CoreFixture::kLogin));
        QCOMPARE(w.text("loginEmailPlaceholder"), QString());
        QVERIFY(!w.find("splash")->isVisible());
    }

    // A newer client announced at log-in: the notice replaces the form; its link opens the address that came
    // with it, and "Close" ends the program.
    void updateNoticeOffersTheDownload()
    {
        UrlCatcher catcher;
        fx.cloud.SetCurrentVersion("1.7.0", "https://www.travex.example/download/1.7.0");
        ScreenWindow w;
        QVERIFY(w.loginThroughScreen(QString::fromLatin1(CoreFixture::kLogin), QString::fromLatin1(CoreFixture::kPassword)));
        QVERIFY(w.waitFor("updateNotice", 15000));
        fx.cloud.SetCurrentVersion("1.5.0", "https://travex.example/download");
        QVERIFY(!ScreenWindow::effectivelyVisible(w.find("loginForm")));
        QVERIFY(!w.find("splash")->isVisible());
        QCOMPARE(w.text("updateTitle"), QStringLiteral("New version of Trav.ex available"));
        QVERIFY(w.click("updateDownloadLink"));
        QTRY_COMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.first(), QUrl("https://www.travex.example/download/1.7.0"));
        QVERIFY(!w.quitRequested);
        QVERIFY(w.click("updateCloseButton"));
        QTRY_VERIFY(w.quitRequested);
    }

    // Tab goes e-mail, password, remember me, button and round again; Return in the e-mail field checks the
    // address even while its validator still waits for more.
    void tabOrderAndReturnInTheEmailField()
    {
        ScreenWindow w;
        QVERIFY(w.type("loginEmail", "ada@example"));
        const char* order[] = {"loginPasswordInput", "loginRememberMe", "loginButton", "loginEmailInput"};
        for (const char* name : order) {
            w.key(Qt::Key_Tab);
            QTRY_VERIFY2(w.find(name)->hasActiveFocus(), name);
        }
        w.key(Qt::Key_Return);
        QTRY_COMPARE(w.text("loginMessage"), QStringLiteral("Invalid login!"));
        w.key(Qt::Key_Tab);
        w.key(Qt::Key_Tab);
        QTRY_VERIFY(w.find("loginRememberMe")->hasActiveFocus());
        w.key(Qt::Key_Space);
        QVERIFY(w.prop("loginRememberMe", "checked").toBool());
    }

    // "Forgot password?" opens the reset page with the typed e-mail encoded into the query.
    void forgotPasswordEncodesTheEmail()
    {
        UrlCatcher catcher;
        ScreenWindow w;
        QVERIFY(w.waitFor("loginForm"));
        QVERIFY(w.setProp("loginEmail", "text", "a+b&c=d@example.com"));
        QVERIFY(w.click("forgotPasswordLink"));
        QTRY_COMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.first();
        QCOMPARE(url.path(), QStringLiteral("/password-reset"));
        QCOMPARE(QUrlQuery(url).queryItemValue("u", QUrl::FullyDecoded), QStringLiteral("a+b&c=d@example.com"));
        QCOMPARE(QUrlQuery(url).queryItems().size(), 1);
    }
};

TRAVEX_SCREENS_MAIN(TestLoginScreens)
#include "tst_loginscreens.moc"
#include "moc_screenfixture.cpp"
