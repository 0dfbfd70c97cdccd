// The toolbar over the main screen after a remembered session is restored: the user, the unread badge, the
// menus and their pages, and logging out back to the log-in screen.
#include "screenfixture.h"

#include "qtravexnotification.h"
#include "travexutils.h"

#include <QSettings>
#include <QTemporaryDir>

class TestToolbar : public QObject
{
    Q_OBJECT

    CoreFixture fx;

    // A window that restores the remembered session into the main screen.
    static bool openMain(ScreenWindow& w) { return w.waitScreen(QStringLiteral("main")) && w.waitFor("toolbar"); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        ScreenWindow w;
        QVERIFY(w.logInSeededUserRemembered());
    }

    // The user's name and online dot; the badge shows the unread count and hides at 0.
    void showsTheUserAndTheUnreadBadge()
    {
        ScreenWindow w;
        QVERIFY(openMain(w));
        QCOMPARE(w.text("toolbarUserName"), QStringLiteral("Ada Lovelace"));
        QTRY_VERIFY(w.find("toolbar")->height() == 70);
        QVERIFY(!w.find("notificationBadge")->isVisible());
        QTravexNotificationModel* notifications = w.system->getNotificationModel();
        notifications->setUnReadNotifications(3);
        QTRY_VERIFY(w.find("notificationBadge")->isVisible());
        QCOMPARE(w.text("notificationBadgeText"), QStringLiteral("3"));
        w.system->setIsMyDeviceOnline(false);
        QTRY_COMPARE(w.prop("toolbarStatusDot", "online").toBool(), false);
        w.system->setIsMyDeviceOnline(true);
        QTRY_COMPARE(w.prop("toolbarStatusDot", "online").toBool(), true);
        QVERIFY(!w.grab("main-toolbar").isEmpty());
        notifications->setUnReadNotifications(0);
        QTRY_VERIFY(!w.find("notificationBadge")->isVisible());
    }

    // The pages of the maker's site come from the one configured address; "About" names the version.
    void menusOpenTheirPages()
    {
        UrlCatcher catcher;
        ScreenWindow w;
        QVERIFY(openMain(w));
        QVERIFY(w.click("toolbarUserMenuButton"));
        QVERIFY(w.waitFor("userMenuPanel"));
        QVERIFY(!w.grab("main-user-menu").isEmpty());
        QVERIFY(w.click("menuHelp"));
        QTRY_COMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.last(), QUrl("https://www.travex.example/help"));
        QVERIFY(w.waitGone("userMenuPanel"));

        QVERIFY(w.click("toolbarUserMenuButton"));
        QVERIFY(w.click("menuAccount"));
        QTRY_COMPARE(catcher.urls.size(), 2);
        QCOMPARE(catcher.urls.last(), QUrl("https://www.travex.example/dashboard"));

        QVERIFY(w.click("toolbarContacts"));
        QVERIFY(w.click("menuManageContacts"));
        QTRY_COMPARE(catcher.urls.size(), 3);
        QCOMPARE(catcher.urls.last(), QUrl("https://www.travex.example/dashboard/contacts"));

        QVERIFY(w.click("toolbarUserMenuButton"));
        QVERIFY(w.click("menuAbout"));
        QVERIFY(w.waitFor("aboutTitle"));
        QCOMPARE(w.text("aboutTitle"), QStringLiteral("Travex ") + w.system->travexVersion());
        QVERIFY(!w.grab("about").isEmpty());
        QVERIFY(w.click("aboutOk"));
        QVERIFY(w.waitGone("aboutTitle"));
        QVERIFY2(w.warnings.isEmpty(), qPrintable(w.warnings.join(QLatin1Char('\n'))));
    }

    // The hidden service sequence typed while the search field has the focus reaches the core (the field
    // takes none of its keys) and opens the auto-download question for the current group; "Yes" switches it.
    void serviceSequenceWorksFromATextField()
    {
        ScreenWindow w;
        QVERIFY(openMain(w));
        QVERIFY(w.click("group_Team"));
        QTRY_VERIFY(w.system->getGroupModel()->currentGroup() &&
                    w.system->getGroupModel()->currentGroup()->displayName() == QStringLiteral("Team"));
        const bool before = readYesNoSetting(QStringLiteral("Team"));
        QVERIFY(w.type("searchField", QString()));
        const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
        for (Qt::Key key : {Qt::Key_Slash, Qt::Key_7, Qt::Key_1, Qt::Key_Return})
            w.key(key, both);
        QVERIFY(w.waitFor("groupSyncModeChangeMessageBox", 5000));
        QCOMPARE(w.text("searchField"), QString());
        QCOMPARE(w.text("groupSyncModeTitle"),
                 before ? QStringLiteral("Disable auto-download?") : QStringLiteral("Enable auto-download?"));
        QCOMPARE(w.text("groupSyncModeText"),
                 QStringLiteral("Do you want to ") + (before ? "disable" : "enable") +
                     QStringLiteral(" auto-downloading files in group Team?"));
        QVERIFY(!w.grab("sync-mode-question").isEmpty());
        QVERIFY(w.click("groupSyncModeYes"));
        QVERIFY(w.waitGone("groupSyncModeChangeMessageBox"));
        QCOMPARE(readYesNoSetting(QStringLiteral("Team")), !before);

        // A wrong code opens nothing.
        for (Qt::Key key : {Qt::Key_Slash, Qt::Key_1, Qt::Key_7, Qt::Key_Return})
            w.key(key, both);
        QTest::qWait(300);
        QVERIFY(!w.find("groupSyncModeChangeMessageBox"));
    }

    // Ctrl+F from elsewhere in the main screen: what is typed next goes into the search field.
    void ctrlFLetsTheUserTypeASearch()
    {
        ScreenWindow w;
        QVERIFY(openMain(w));
        QVERIFY(w.click("group_Team"));
        QQuickItem* input = w.find("searchFieldInput");
        QVERIFY(input);
        QTRY_VERIFY(!input->hasActiveFocus());
        // Shortcuts go to the window that has the focus; without a window manager nothing gives it.
        w.view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(w.view));
        w.key(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(input->hasActiveFocus());
        for (char c : {'L', 'a', 'b'})
            QTest::keyClick(w.view, c);
        QCOMPARE(w.text("searchField"), QStringLiteral("Lab"));
        QTRY_VERIFY(w.system->getSearchModel()->resultCount() > 0);
    }

    // The search box is as high as its results (40 pixels each under a 34-pixel title, 8 below) and collapses
    // to its field when the field is empty; a search that finds nothing says so instead of showing nothing;
    // choosing a group opens it and empties the field.
    void searchListsResultsAndOpensAGroup()
    {
        ScreenWindow w;
        QVERIFY(openMain(w));
        QTravexSearchModel* results = w.system->getSearchModel();
        QVERIFY(w.type("searchField", "Lab"));
        QTRY_VERIFY(results->resultCount() > 0 && !results->isSearching());
        QTRY_COMPARE(w.find("searchBox")->height(), 32.0 + 34.0 + 40.0 * results->resultCount() + 8.0);
        QVERIFY(!ScreenWindow::effectivelyVisible(w.find("searchNoResults")));
        QVERIFY(!w.grab("search-results").isEmpty());
        QVERIFY(w.click("searchResult0"));
        QTRY_COMPARE(w.text("searchField"), QString());
        QTRY_VERIFY(w.system->getGroupModel()->currentGroup() &&
                    w.system->getGroupModel()->currentGroup()->displayName() == QStringLiteral("Lab"));
        QTRY_COMPARE(w.find("searchBox")->height(), 32.0);

        QVERIFY(w.type("searchField", "nothing-is-called-this"));
        QTest::qWait(200);
        QTRY_VERIFY(!results->isSearching());
        QCOMPARE(results->resultCount(), 0);
        QVERIFY(w.waitFor("searchNoResults", 3000));
        QCOMPARE(w.text("searchNoResults"), QStringLiteral("Nothing found for \u201Cnothing-is-called-this\u201D"));
        QVERIFY(w.find("searchBox")->height() > 32.0);
        QVERIFY(!w.grab("search-nothing-found").isEmpty());
        w.setProp("searchField", "text", QString());
        QTRY_COMPARE(w.find("searchBox")->height(), 32.0);
    }

    // Where no program of the desktop opens a page (no browser, the search path holding none), the screens
    // say so and name the address: a notification on the main screen, the form's line on the log-in screen.
    void pagesThatCannotOpenAreTold()
    {
        const QByteArray path = qgetenv("PATH");
        const QByteArray browser = qgetenv("BROWSER");
        QTemporaryDir empty;
        qputenv("PATH", QFile::encodeName(empty.path()));
        qunsetenv("BROWSER");
        ScreenWindow w;
        QVERIFY(openMain(w));
        QTravexNotificationModel* notes = w.system->getNotificationModel();
        const auto newest = [notes] { return notes->rowCount() > 0 ? notes->notificationAt(0)->msg() : QString(); };
        QVERIFY(w.click("toolbarUserMenuButton"));
        QVERIFY(w.click("menuHelp"));
        QTRY_COMPARE(newest(), QStringLiteral("This computer could not open https://www.travex.example/help"));
        QVERIFY(w.click("toolbarContacts"));
        QVERIFY(w.click("menuManageContacts"));
        QTRY_COMPARE(newest(), QStringLiteral("This computer could not open https://www.travex.example/dashboard/contacts"));

        QVERIFY(w.click("toolbarUserMenuButton"));
        QVERIFY(w.click("menuLogout"));
        QVERIFY(w.waitFor("loginForm"));
        QVERIFY(w.click("forgotPasswordLink"));
        QTRY_VERIFY2(w.text("loginMessage").startsWith(
                         QStringLiteral("This computer could not open https://www.travex.example/password-reset?u=")),
                     qPrintable(w.text("loginMessage")));
        QVERIFY(!w.grab("page-not-opened").isEmpty());
        qputenv("PATH", path);
        if (!browser.isNull())
            qputenv("BROWSER", browser);
        QVERIFY(w.logInSeededUserRemembered());
    }

    // A log-out the service never answers ends here all the same, by the deadline, and the log-in form says
    // that the service did not hear of it. (The session is remembered again for the next case.)
    void anUnansweredLogoutIsToldOnTheForm()
    {
        QTravexSystem::Options options = CoreFixture::options(nullptr);
        options.session.blockingDeadline = std::chrono::milliseconds(500);
        ScreenWindow w(200, QUrl(), &options);
        QVERIFY(openMain(w));
        fx.userData->AddFault(FakeFault::On(FakeFaultKind::Stall, "logout"));
        QVERIFY(w.click("toolbarUserMenuButton"));
        QVERIFY(w.click("menuLogout"));
        QVERIFY(w.waitScreen("start"));
        QVERIFY(w.waitFor("loginForm"));
        QTRY_COMPARE(w.text("loginMessage"),
                     QStringLiteral("You are logged out on this computer, but the service did not answer the log-out."));
        QVERIFY(!w.grab("logout-unanswered").isEmpty());
        fx.userData->ClearFaults();
        QVERIFY(w.logInSeededUserRemembered());
    }

    // "Logout" ends the session and brings the log-in screen back at the start size; the next start shows
    // the form, not the splash.
    void logoutReturnsToTheLoginScreen()
    {
        {
            ScreenWindow w;
            QVERIFY(openMain(w));
            QTRY_COMPARE(w.host->size(), QSize(1100, 650));
            QSignalSpy loggedOut(w.session(), &QTravexSession::logoutSignal);
            QVERIFY(w.click("toolbarUserMenuButton"));
            QVERIFY(w.click("menuLogout"));
            QTRY_COMPARE(loggedOut.count(), 1);
            QVERIFY(w.waitScreen("start"));
            QVERIFY(w.waitFor("loginForm"));
            QTRY_COMPARE(w.host->size(), QSize(400, 540));
            QVERIFY(!w.session()->rememberMe());
            QVERIFY(!w.find("splash")->isVisible());
        }
        ScreenWindow w;
        QVERIFY(w.waitFor("loginForm"));
        QTest::qWait(300);
        QVERIFY(w.root()->property("screen").toString() == "start");
    }
};

TRAVEX_SCREENS_MAIN(TestToolbar)
#include "tst_toolbar.moc"
#include "moc_screenfixture.cpp"
