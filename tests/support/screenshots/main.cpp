// travex_screenshots OUTPUT_FOLDER
// Drives the real screens against the fake cloud (demo accounts, workgroups, files and contacts) and writes
// one PNG per state into OUTPUT_FOLDER: start screens, first-start steps, the main screen and its centre
// screens, and every dialog. A state whose screen cannot be reached is reported and skipped.
#include "screenfixture.h"

#include "fakebox.h"
#include "qtravexdevice.h"
#include "qtravexfile.h"
#include "qtravexgroup.h"
#include "qtravextimelinemodel.h"
#include "travexutils.h"

#include <QFile>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTextStream>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QTextStream out(stdout);

// Runs every walk against one shared fixture and two shared lists: seed() must succeed first,
// because it starts the fixture that each later walk logs in against. Each walk then opens its own
// windows and records every state either as a written path or as a skipped name.
class Walk
{
public:
    // Holds the fake cloud, the router and the ids (adaId, bobId, teamId, labId) that every walk
    // reads; it is started only by seed().
    CoreFixture fx;
    // Names of states that produced no picture, printed together at the end of main.
    QStringList skipped;
    // Paths of the pictures written; when it stays empty the program exits with 1, whatever was
    // skipped.
    QStringList written;
    // Names each picture after the renderer that drew it ("-opengl", "-software").
    bool suffixWithRenderer = false;

    // Asks the view's scene graph which graphics API draws it. A view with no renderer interface
    // gives "unknown", and any API other than the software and OpenGL ones gives "other".
    static QString rendererName(ScreenWindow& w)
    {
        const QSGRendererInterface* renderer = w.view->rendererInterface();
        if (!renderer)
            return QStringLiteral("unknown");
        switch (renderer->graphicsApi()) {
        case QSGRendererInterface::Software: return QStringLiteral("software");
        case QSGRendererInterface::OpenGL: return QStringLiteral("opengl");
        default: return QStringLiteral("other");
        }
    }

    // Grabs the window into a picture named after the state. With suffixWithRenderer set,
    // "11-onboarding-1" drawn in software becomes "11-onboarding-1-software". An empty path from
    // grab() counts the state as skipped rather than failing.
    void shot(ScreenWindow& w, const QString& plainName)
    {
        const QString name = suffixWithRenderer ? plainName + QLatin1Char('-') + rendererName(w) : plainName;
        const QString path = w.grab(name);
        if (path.isEmpty()) {
            skipped << name;
            out << "skipped " << name << " (no picture)" << Qt::endl;
        } else {
            written << path;
            out << "wrote " << path << Qt::endl;
        }
    }

    // Records a state that could not be reached, with the reason printed next to it.
    void skip(const QString& name, const QString& why)
    {
        skipped << name;
        out << "skipped " << name << " (" << why << ")" << Qt::endl;
    }

    // Starts the fixture and adds the extra users, contacts, memberships and the long Lab
    // conversation that the later walks rely on; false only when the fixture itself does not
    // start.
    bool seed()
    {
        if (!fx.start())
            return false;
        const std::uint64_t cy = fx.cloud.AddUser("cy@example.com", "cy-password", "Cy", "Young");
        const std::uint64_t dee = fx.cloud.AddUser("dee@example.com", "dee-password", "Dee", "Rivers");
        // Belongs to no workgroup: the first start shows both steps.
        fx.cloud.AddUser("eve@example.com", "eve-password", "Eve", "Stone");
        // Contacts are set in both directions: one from the main user to the first new user, and
        // one from the second new user back to the main user.
        fx.cloud.SetContact(fx.adaId, cy, 2);
        fx.cloud.SetContact(dee, fx.adaId, 1);
        // A group owned by the second fixture user, so the main user sees a group that is not its
        // own.
        const std::uint64_t photos = fx.cloud.AddGroup(fx.bobId, "Holiday Photos");
        fx.cloud.SetMembership(photos, fx.adaId, 2);
        fx.cloud.SetMembership(fx.teamId, cy, 2);
        // A conversation longer than the timeline's height: it opens at its newest message, with a scroll bar.
        fx.cloud.SetMembership(fx.labId, fx.bobId, 2);
        // Twelve messages, enough to overflow the timeline once they are seeded into Lab.
        const char* lines[] = {
            "Morning! The samples from Tuesday are in the fridge, second shelf.",
            "Thanks, I will run them after lunch.",
            "Could you also check the calibration file? The last run looked a bit off to me.",
            "Sure.",
            "Calibration was fine, the sensor was just warm.",
            "Good to know. I put the new protocol in the Drafts folder.",
            "Read it: step 4 needs the longer wait, otherwise the numbers drift.",
            "Changed it.",
            "The results of the first batch are up, see Budget 2027.xlsx for the costs.",
            "Looks good. Meeting at 3?",
            "3 is fine.",
            "I will bring the printouts.",
        };
        // Every third from Ada, four minutes apart.
        int minute = 0;
        for (const char* line : lines) {
            // minute runs 0, 4, 8, …, 44, and minute % 12 == 4 only at 4, 16, 28 and 40. So
            // messages 2, 5, 8 and 11 come from the other sender, every third one starting with
            // the second.
            const bool fromBob = minute % 12 != 4;
            // The JSON is built by plain concatenation, with each line pasted in unescaped. Every
            // line must therefore stay free of quotes and backslashes. A single-digit minute gets
            // a leading zero, so 8 gives "09:08".
            fx.router->SeedTimeline(fx.labId, "{\"userId\":\"" + std::to_string(fromBob ? fx.bobId : fx.adaId) +
                                                  "\",\"name\":\"" + (fromBob ? "Bob Baker" : "Ada Lovelace") +
                                                  "\",\"time\":\"2026-12-10T09:" + (minute < 10 ? "0" : "") +
                                                  std::to_string(minute) + ":00Z\",\"msg\":\"" + line + "\"}");
            // Twelve steps of four end at minute 44, so every timestamp stays within the same
            // hour.
            minute += 4;
        }
        return true;
    }

    // Files in every workgroup folder of the user, so the file list has something to show.
    static void fillFolders(QTravexSystem& system)
    {
        // Without a group model there are no workgroup folders to fill, so nothing is written.
        if (!system.getGroupModel())
            return;
        const QStringList names{"Budget 2027.xlsx", "Meeting notes.txt", "Logo draft.svg", "Contract.pdf",
                                "holiday video.mp4", "Photos 2026.zip", "interview.mp3", "sunset.jpg",
                                "a rather long name for the minutes of the quarterly planning meeting.odt"};
        for (QTravexGroup* group : system.getGroupModel()->allGroups()) {
            // Groups without a local path, or whose path does not exist on disk, get no files.
            if (group->path().isEmpty() || !group->isPathExists())
                continue;
            // The files go into a folder named after the group, inside the group's path; the empty
            // Drafts subfolder gives the list a folder row.
            QDir dir(group->path() + group->displayName());
            dir.mkpath(QStringLiteral("Drafts"));
            for (const QString& name : names) {
                QFile file(dir.filePath(name));
                // Files that already exist are left untouched, so the second call in mainScreen
                // neither rewrites nor resizes them; a file that cannot be opened is skipped.
                if (file.exists() || !file.open(QIODevice::WriteOnly))
                    continue;
                // The size is 1024 + qHash(name) % 200000 bytes, between 1024 and 201023, so the
                // names show different sizes in the list.
                file.write(QByteArray(1024 + qHash(name) % 200000, 'x'));
            }
        }
    }

    // Captures the log-in form, a refused log-in, the registration form and a refused
    // registration, in that order, all in one window. Each click is followed by a short wait so
    // the form's reaction is on screen before the grab.
    void startScreens()
    {
        ScreenWindow w;
        // Without the log-in form none of the four states can be reached, so only one skip is
        // recorded for them.
        if (!w.waitFor("loginForm")) {
            skip("login", "no log-in form");
            return;
        }
        // The main window gives its keyboard focus to the screens (a window manager activates it).
        w.waitExposed();
        w.view->requestActivate();
        QTest::qWait(150);
        shot(w, "01-login");
        // An incomplete address, so pressing the button shows the form's complaint instead of
        // logging in.
        w.setProp("loginEmail", "text", "ada@example");
        w.click("loginButton");
        QTest::qWait(100);
        shot(w, "02-login-invalid");
        w.click("newAccountLink");
        QTest::qWait(400);
        shot(w, "03-registration");
        w.setProp("registerFirstName", "text", "Dan");
        w.setProp("registerSurname", "text", "Smith");
        w.setProp("registerEmail", "text", "dan@example.org");
        // A password this short makes the create button produce the error state that is captured
        // next.
        w.setProp("registerPassword", "text", "short");
        w.click("createAccountButton");
        QTest::qWait(100);
        shot(w, "04-registration-error");
    }

    // Each block owns its window, and the window is destroyed at the end of the block before the
    // next scenario starts.
    void splashAndUpdate()
    {
        {
            // The log-in request stalls in the fake user data, and the session gives up after 1500
            // ms. At 700 ms the splash is still showing, and the later timeout produces the
            // server-error state.
            QTravexSystem::Options options = CoreFixture::options(nullptr);
            options.session.requestDeadline = std::chrono::milliseconds(1500);
            fx.userData->AddFault(FakeFault::On(FakeFaultKind::Stall, "login", true));
            ScreenWindow w(200, QUrl(), &options);
            if (w.loginThroughScreen("ada@example.com", "ada-pw") && w.waitFor("splash")) {
                QTest::qWait(700);
                shot(w, "05-splash");
            } else {
                skip("05-splash", "no splash");
            }
            // Waits up to 5 s for errorLogin. The picture is taken whether or not the signal
            // arrived.
            QSignalSpy error(w.session(), &QTravexSession::errorLogin);
            error.wait(5000);
            QTest::qWait(100);
            shot(w, "06-login-server-error");
            // Cleared here so that every later log-in in the run reaches the fake cloud normally.
            fx.userData->ClearFaults();
        }
        {
            // The cloud reports a different current version for this window only, so that the
            // update notice can be waited for; the version is reset after the block.
            fx.cloud.SetCurrentVersion("1.7.0", "https://www.travex.example/download/1.7.0");
            ScreenWindow w;
            if (w.loginThroughScreen("ada@example.com", "ada-pw") && w.waitFor("updateNotice"))
                shot(w, "07-update");
            else
                skip("07-update", "no update notice");
            // Restores the version the other windows see, so that no later log-in stops at the
            // update notice.
            fx.cloud.SetCurrentVersion("1.5.0", "https://www.travex.example/download");
        }
    }

    // A first start of a user who has no workgroup yet: both steps, then the introduction.
    void firstStart()
    {
        // Cleared stored settings make the window start without any remembered device or
        // installation state.
        QSettings().clear();
        ScreenWindow w;
        if (!w.loginThroughScreen("eve@example.com", "eve-password") || !w.waitFor("createDeviceName")) {
            skip("08-first-start-device", "no device step");
            return;
        }
        QTest::qWait(200);
        shot(w, "08-first-start-device");
        w.click("deviceNameNext");
        if (!w.waitFor("createWorkgroup", 5000)) {
            skip("09-first-start-workgroup", "no workgroup step");
            return;
        }
        shot(w, "09-first-start-workgroup");
        // A name containing a slash, so the create button shows the illegal-name state.
        w.setProp("workgroupNameField", "text", "my/group");
        w.click("workgroupCreateButton");
        QTest::qWait(100);
        shot(w, "10-first-start-workgroup-illegal");
        w.setProp("workgroupNameField", "text", "Cy Studio");
        w.click("workgroupCreateButton");
        // Creating the workgroup goes through the fake cloud, so the introduction gets up to 8 s
        // to appear.
        if (!w.waitFor("onboardingBox", 8000)) {
            skip("11-onboarding", "no introduction");
            return;
        }
        // Six pages, each captured before Next is pressed. After the sixth Next, the screen that
        // follows the introduction is captured.
        for (int page = 1; page <= 6; ++page) {
            shot(w, QStringLiteral("11-onboarding-%1").arg(page));
            w.click("onboardingNext");
            QTest::qWait(150);
        }
        QTest::qWait(400);
        shot(w, "12-after-onboarding");
    }

    // Opens a dialog of utils/ in the main screen's overlay with the properties given.
    static bool openDialog(ScreenWindow& w, const QString& file, const QVariantMap& properties)
    {
        // Without the main screen's overlay loader there is nowhere to show the dialog, and the
        // caller records a skip.
        QObject* loader = w.findObject(QStringLiteral("overlayLoader"));
        if (!loader)
            return false;
        // Clearing the source first forces a fresh item even when the same file was loaded last
        // time. Setting a QML Loader to its current source does not reload it, so the earlier
        // dialog's property values would remain.
        QQmlProperty::write(loader, QStringLiteral("source"), QUrl());
        QQmlProperty::write(loader, QStringLiteral("source"), QUrl(QStringLiteral("qrc:/qml/travex/utils/") + file));
        // A null item, meaning the file did not load, counts as failure just like a missing
        // loader.
        QObject* item = QQmlProperty::read(loader, QStringLiteral("item")).value<QObject*>();
        if (!item)
            return false;
        // Properties are written onto the created item one by one; the return value of each write
        // is ignored.
        for (auto it = properties.begin(); it != properties.end(); ++it)
            QQmlProperty::write(item, it.key(), it.value());
        return true;
    }

    // Emptying the loader's source destroys whatever dialog it holds. The call is harmless when
    // nothing is open, which is why the dialog loop calls it after every entry.
    void closeDialog(ScreenWindow& w)
    {
        if (QObject* loader = w.findObject(QStringLiteral("overlayLoader")))
            QQmlProperty::write(loader, QStringLiteral("source"), QUrl());
        QTest::qWait(50);
    }

    // Invokes a parameterless method by name through the meta-object system; false when the object
    // is missing or the invocation fails.
    static bool call(ScreenWindow& w, const char* object, const char* method)
    {
        QObject* o = w.findObject(QString::fromLatin1(object));
        return o && QMetaObject::invokeMethod(o, method);
    }

    // Clicks the control and then waits up to 4 s for the target item. An empty control string
    // skips the click, as the contacts step does after calling showContacts.
    void step(ScreenWindow& w, const char* control, const char* wait, const QString& name)
    {
        // The click is only attempted for a non-empty control, and the wait runs only when the
        // click succeeded.
        if ((!*control || w.click(QString::fromLatin1(control))) && w.waitFor(QString::fromLatin1(wait), 4000)) {
            QTest::qWait(300);
            shot(w, name);
        } else {
            skip(name, QStringLiteral("no %1").arg(QString::fromLatin1(wait)));
        }
    }

    // First signs in once so the installation is remembered, then reopens straight into the main
    // screen. The second window is wired to a fake box for the pairing walk, which runs at the
    // very end.
    void mainScreen()
    {
        QSettings().clear();
        {
            // The first start of this installation, so the next window restores straight into the main screen.
            ScreenWindow w;
            // The spy is created before the log-in so that an early systemInitReady is not missed;
            // the walk goes on after 15 s even if it never arrives.
            QSignalSpy ready(w.system.get(), &QTravexSystem::systemInitReady);
            w.loginThroughScreen("ada@example.com", "ada-pw", true);
            ready.wait(15000);
            fillFolders(*w.system);
            // The earlier walks left devices of their own behind; this installation keeps a proper name.
            const std::string own = w.session()->deviceHash().toStdString();
            // Every other device of the main user is deactivated, so the device list shows only
            // this installation and the phone added next.
            for (const FakeDevice& device : fx.cloud.UserDevices(fx.adaId))
                if (device.deviceHash != own)
                    fx.cloud.DeactivateDevice(fx.adaId, device.deviceHash);
            fx.cloud.AddDevice(fx.adaId, "Ada's phone", 3, 0);
            w.system->qmlSetActiveDeviceName(QStringLiteral("Office computer"));
            // Gives the device rename time to take effect before this window is destroyed at the
            // end of the block.
            QTest::qWait(600);
        }
        // Port 0 lets the system pick a free client port, and the short announce interval keeps
        // the pairing wait brief.
        FakeBox::Options boxOptions;
        boxOptions.clientPort = 0;
        boxOptions.announceIntervalMs = 50;
        FakeBox box(boxOptions);
        const bool boxRuns = box.start();
        QTravexSystem::Options options = CoreFixture::options(nullptr);
        // The pair module binds to localhost and is pointed at the fake box's TCP port, so pairing
        // never leaves the machine.
        options.pairModule.udpPort = 0;
        options.pairModule.bindAddress = QHostAddress(QHostAddress::LocalHost);
        options.pairModule.tcpPort = box.tcpPort();
        ScreenWindow w(200, QUrl(), &options);
        if (!w.waitScreen("main") || !w.waitFor("mainScreen")) {
            skip("20-main", "no main screen");
            return;
        }
        // Called again for this window's system; files written by the first call are kept as they
        // are.
        fillFolders(*w.system);
        QTest::qWait(1500);
        shot(w, "20-main");
        // Opens the Team group and sends two messages, one with a link-like address and one with
        // markup and an ampersand, so the timeline shows how such text is rendered.
        w.click("group_Team");
        QTest::qWait(1200);
        w.system->qmlSendTimeLineMsg(fx.teamId, "Budget is in the folder, see www.example.com/budget for the notes.");
        w.system->qmlSendTimeLineMsg(fx.teamId, "Thanks! <b>Bob</b> & co will look at it tomorrow.");
        QTest::qWait(800);
        shot(w, "21-main-files-and-timeline");
        // The smallest the window may be made on the main screen: a size below it stops at it.
        w.host->resize(1, 1);
        QTest::qWait(500);
        shot(w, "21-main-at-minimum-size");
        // Back to a size large enough for the rest of the captures.
        w.host->resize(1100, 650);
        QTest::qWait(500);
        // The file-list picture is taken only when the tab exists; no skip is recorded otherwise.
        if (w.click("tab_File List")) {
            QTest::qWait(300);
            shot(w, "22-main-file-list");
        }
        w.click("tab_Timeline");
        // The notification is added only when the Team folder's video is known to the file model.
        if (QTravexFile* file = w.system->getFileModel()->findFile(travexFolderPath() + "Team/holiday video.mp4"))
            w.system->getNotificationModel()->reciveNotification(6, "Download of <b>holiday video.mp4</b> finished", file);
        // The notification list is closed before the members dialog opens. The add-members dialog
        // is opened from the members dialog's footer, and one close clears the overlay after both.
        step(w, "toolbarNotifications", "notificationList", "23-notifications");
        closeDialog(w);
        step(w, "membersButton", "editGroupMembers", "24-members");
        step(w, "footerButton", "addMembers", "25-add-members");
        closeDialog(w);
        // Contacts are reached through the main screen's own method rather than a click;
        // afterwards showFilesView returns to the file view for the group-creation step.
        if (call(w, "mainScreen", "showContacts"))
            step(w, "", "contactMain", "26-contacts");
        if (call(w, "mainScreen", "showFilesView"))
            QTest::qWait(300);
        step(w, "add_GROUPS", "addWorkgroup", "27-create-group");
        // A two-character name, so the accept button shows the illegal-name state.
        if (w.setProp("groupNameField", "text", "ab") && w.click("createGroupAccept")) {
            QTest::qWait(200);
            shot(w, "27-create-group-illegal");
        }
        closeDialog(w);

        step(w, "toolbarUserMenuButton", "userMenuPanel", "28-user-menu");
        // Escape closes the user menu before the search states are captured.
        w.key(Qt::Key_Escape);
        QTest::qWait(100);

        // A one-letter query that matches many entries, then one that matches nothing.
        if (w.type("searchField", "a")) {
            QTest::qWait(400);
            shot(w, "29-search-results");
        }
        if (w.type("searchField", "nothing-is-called-this")) {
            QTest::qWait(400);
            shot(w, "29-search-nothing-found");
        }
        // The query is emptied and the search mask hidden, so nothing from the search covers the
        // dialogs that follow.
        w.setProp("searchField", "text", QString());
        if (QObject* mask = w.findObject("searchMask"))
            QQmlProperty::write(mask, "visible", false);
        QTest::qWait(100);

        // Eleven dialog files with the properties each one shows and the name of its picture; some
        // files appear twice with different texts.
        const struct { const char* file; QVariantMap props; const char* name; } dialogs[] = {
            {"MessageBox.qml", {{"msg", "Are you sure to remove contact <b>Bob Baker</b> ?"}, {"acceptBtnText", "Remove"},
                                {"destructive", true}}, "30-dialog-message"},
            {"MessageBox.qml", {{"msg", "Are you sure to remove device <b>Laptop</b>?<br> This action can not be undone."},
                                {"acceptBtnText", "Remove"}, {"destructive", true}}, "31-dialog-remove-device"},
            {"MessageBoxOk.qml", {{"title", "Warning!"}, {"msg", "Connection lost!"}}, "32-dialog-ok"},
            {"AddMessageView.qml", {{"msg", "Add contact"}, {"fieldText", "Enter contact email..."}, {"btnText", "Invite"}},
             "33-dialog-add-contact"},
            {"AddMessageView.qml", {{"msg", "Edit device name"}, {"text", "Office computer"}, {"btnText", "Save"}},
             "34-dialog-device-name"},
            {"checkAddFileToGroup.qml", {{"title", "Do you want to add file to group <br>Team ?"},
                                         {"msg", "Once you add file, you will not be <br> able to remove it."}},
             "35-dialog-add-files"},
            {"renameFile.qml", {{"msg", "Enter new name:"}, {"fileName", "Meeting notes.txt"}}, "36-dialog-rename"},
            {"SharingFilesMessageBox.qml", {}, "37-dialog-sharing-files"},
            {"GroupSyncModeChangeMessageBox.qml", {{"groupID", 1}, {"groupName", "Team"}, {"syncEnabled", true}},
             "38-dialog-sync-mode"},
            {"SyncTooltip.qml", {}, "39-dialog-sync-tooltip"},
            {"AboutBox.qml", {}, "40-dialog-about"},
        };
        // Every dialog is closed even when it failed to open, so each entry starts from an empty
        // overlay.
        for (const auto& d : dialogs) {
            if (openDialog(w, QString::fromLatin1(d.file), d.props)) {
                QTest::qWait(200);
                shot(w, d.name);
            } else {
                skip(d.name, "no overlay loader");
            }
            closeDialog(w);
        }

        // A device row chosen: the centre keeps the group it shows.
        const QString own = w.session()->deviceHash();
        // The row's object name is built from the device's display name, so the click works only
        // when this installation's device is found by its hash.
        if (QTravexDevice* device = w.system->getDevicesModel()->getById(own)) {
            if (w.click("device_" + device->displayName())) {
                QTest::qWait(300);
                shot(w, "41-device-selected");
            }
        }

        // The order matters: pairing runs last because it leaves the centre on the box screens.
        shortcut(w);
        longTimeline(w);

        if (boxRuns)
            boxPairing(w, box);
        else
            skip("50-box", "the fake box did not start");
    }

    // Waits up to 4 s for the item and for it to be on screen, then double-clicks its settled
    // centre; false when either wait fails.
    static bool doubleClick(ScreenWindow& w, const QString& name)
    {
        QQuickItem* item = w.waitFor(name, 4000);
        if (!item || !w.waitOnScreen(item))
            return false;
        const QPoint point = w.settledCentre(item).toPoint();
        QTest::mouseDClick(w.view, Qt::LeftButton, Qt::NoModifier, point);
        QTest::qWait(300);
        return true;
    }

    // The home folder's shortcut opened two folders down: its name and the path inside it in the header, and
    // "Add files" naming the group it copies into (disabled until a row is chosen); then a copy held open.
    void shortcut(ScreenWindow& w)
    {
        // The folders are created under the home folder, which is the private one set up by
        // testenv::isolate. Each file is 2048 + qHash(name) % 300000 bytes, between 2048 and
        // 302047.
        const QString inner = QDir::homePath() + QStringLiteral("/Documents/Reports/");
        QDir().mkpath(inner);
        for (const char* name : {"Quarterly report.pdf", "Travel plan.odt", "Holiday film.mkv", "Notes.txt"}) {
            QFile file(inner + QString::fromLatin1(name));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(2048 + qHash(QString::fromLatin1(name)) % 300000, 'x'));
        }
        // Each stage runs only if the previous one succeeded, so a missing shortcut, folder or
        // file row ends the walk with a single skip.
        if (!w.click("location_home") || !doubleClick(w, "nameCell_Documents") || !doubleClick(w, "nameCell_Reports") ||
            !w.waitFor("nameCell_Notes.txt", 4000)) {
            skip("42-shortcut-folder", "the shortcut's inner folder did not open");
            return;
        }
        shot(w, "42-shortcut-folder");
        if (!w.click("nameCell_Quarterly report.pdf")) {
            skip("43-shortcut-row-chosen", "no row to choose");
            return;
        }
        QTest::qWait(200);
        shot(w, "43-shortcut-row-chosen");
        // The video file is the one later replaced by a named pipe.
        copyHeldOpen(w, inner + QStringLiteral("Holiday film.mkv"));
    }

    // A copy from a shortcut shows "Copying files" with the file's name while it runs. The chosen file becomes
    // a named pipe after it was listed: the copy then waits for a writer, which comes after the picture.
    void copyHeldOpen(ScreenWindow& w, const QString& path)
    {
        // The copy is started on the listed file first. The file is turned into a pipe only once
        // the confirmation dialog has been requested.
        const QString name = QStringLiteral("44-shortcut-copying");
        if (!w.click("nameCell_" + QFileInfo(path).fileName()) || !w.click("footerButton")) {
            skip(name, "no copy started");
            return;
        }
        // The confirmation may never appear; a null result just means there is nothing to click.
        QQuickItem* confirm = w.waitFor("checkAddFileAdd", 2000);
        const QByteArray pipe = QFile::encodeName(path);
        // The regular file is removed and a FIFO with owner-only access is made under the same
        // name. The list still shows the file, and the copy then blocks when it opens the pipe.
        if (!QFile::remove(path) || ::mkfifo(pipe.constData(), 0600) != 0) {
            skip(name, "no named pipe");
            closeDialog(w);
            return;
        }
        if (confirm)
            w.clickItem(confirm);
        // The copy is blocked at this point, so its "Copying files" box stays visible for the
        // picture.
        if (w.waitFor("copyingFileName", 4000)) {
            QTest::qWait(300);
            shot(w, name);
        } else {
            skip(name, "no copy shown");
        }
        // The copy waits in its open until a writer comes; a few bytes, then the end.
        int fd = -1;
        (void)QTest::qWaitFor([&] { return (fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10000);
        if (fd >= 0) {
            // Seven bytes are written without the terminating NUL; closing the descriptor gives
            // the reader end of file, so the copy can finish.
            const char text[] = "a film\n";
            (void)!::write(fd, text, sizeof text - 1);
            ::close(fd);
        }
        // Waits up to 5 s for the copying box to go before the next walk starts.
        w.waitGone("copyingBox", 5000);
        QTest::qWait(300);
    }

    // A conversation that does not fit opens at its newest message with a scroll bar; news that came while
    // another group showed, more than fit, opens with the first of them at the top.
    void longTimeline(ScreenWindow& w)
    {
        // Lab holds the twelve seeded messages, which are enough to need a scroll bar.
        if (!w.click("group_Lab") || !w.waitFor("timelineScrollBar", 6000)) {
            skip("45-timeline-newest", "no scroll bar in the long timeline");
            return;
        }
        QTest::qWait(600);
        shot(w, "45-timeline-newest");
        QTravexGroup* lab = w.system->getGroupModel()->getGroup(fx.labId);
        QTravexTimelineModel* timeline = lab ? lab->timelineModel() : nullptr;
        // The news must arrive while another group is showing, so the walk switches to Team before
        // adding messages.
        if (!timeline || !w.click("group_Team")) {
            skip("46-timeline-first-unread", "no timeline model");
            return;
        }
        QTest::qWait(400);
        // Seven messages are added straight to the Lab model while Team shows, more than fit on
        // screen, so Lab reopens at the first of them.
        const char* news[] = {"The second batch is done, all within range.",
                              "I left the report on your desk; the summary is on page 2.",
                              "Can we move the meeting to 4? The centrifuge is booked until then.",
                              "And please bring the cables for the projector.",
                              "The order for the new pipettes went out this morning.",
                              "Cy asked whether he can join on Thursday; I said yes.",
                              "One more thing: the fridge alarm went off at night, the samples are fine."};
        for (const char* text : news)
            timeline->addMessage(fx.bobId, QStringLiteral("Bob Baker"), QString(),
                                 QStringLiteral("2026-12-11T14:00:00Z"), QString::fromLatin1(text), 0);
        if (w.click("group_Lab") && w.waitFor("timelineScrollBar", 6000)) {
            QTest::qWait(600);
            shot(w, "46-timeline-first-unread");
        } else {
            skip("46-timeline-first-unread", "no scroll bar");
        }
    }

    void boxPairing(ScreenWindow& w, FakeBox& box)
    {
        // The device row is named with the identifier as it stands; each step records a skip if
        // its control or target is missing.
        step(w, "device_Dazavizav", "boxPair", "50-box-pair");
        step(w, "boxPairButton", "passwordField", "51-box-password");
        // The typed password must match the one the fixture gave the main user for the searching
        // page to appear.
        if (!w.type("passwordField", "ada-pw") || !w.click("passwordEnter") || !w.waitFor("boxSearching", 4000)) {
            skip("52-box-searching", "no searching page");
            return;
        }
        QTest::qWait(300);
        shot(w, "52-box-searching");
        QTravexSystem* s = w.system.get();
        // Waits up to 10 s for the pair module to report state 2, then has the fake box announce
        // itself to the module's listening port. If the wait fails, no announcement is sent, and
        // the next wait records the skip.
        if (QTest::qWaitFor([&] { return s->getPairModule() && s->getPairModule()->state() == 2; }, 10000))
            box.announceTo(s->getPairModule()->listeningPort());
        if (!w.waitFor("boxWifiSetupButton", 10000)) {
            skip("53-box-paired", "no pairing");
            return;
        }
        shot(w, "53-box-paired");
        step(w, "boxWifiSetupButton", "boxWifi", "54-box-wifi");
        QTest::qWait(500);
        // The Wi-Fi password and test click are not checked; the tested state is captured after a
        // fixed wait either way.
        w.type("wifiPassword", "secret-pass");
        w.click("wifiTest");
        QTest::qWait(800);
        shot(w, "55-box-wifi-tested");
        step(w, "wifiFinish", "boxStatus", "56-box-status");
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // The platform and Quick backend are read before isolate() changes the environment, so that
    // they can be put back afterwards.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // The renderer asked for (an empty value is Qt's default, OpenGL): the isolation below picks software.
    const bool backendGiven = qEnvironmentVariableIsSet("QT_QUICK_BACKEND");
    const QByteArray backend = qgetenv("QT_QUICK_BACKEND");
    // Arguments after the program name are collected as text.
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const bool introductionOnly = args.contains(QStringLiteral("--introduction"));
    // Arguments not starting with '-' are taken as folders, and exactly one is required. For
    // example, "out --introduction" gives ["out"], while no folder or two folders print the usage
    // and exit with 2.
    const QStringList folders = args.filter(QRegularExpression(QStringLiteral("^[^-]")));
    if (folders.size() != 1) {
        std::fprintf(stderr, "usage: travex_screenshots OUTPUT_FOLDER [--introduction]\n"
                             "  --introduction  only the first start and its introduction, pictures named *-<renderer>\n");
        return 2;
    }
    // Made absolute before the isolation moves the current folder into a temporary one that goes at exit.
    const QString output = QDir(folders.front()).absolutePath();
    testenv::isolate();
    if (!platform.isEmpty() && !qgetenv("DISPLAY").isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    if (backendGiven)
        qputenv("QT_QUICK_BACKEND", backend);
    // The output folder is handed on through the environment, and QApplication is built only after
    // every variable is set, since Qt reads them when it starts. AA_Use96Dpi lays text out at 96
    // DPI whatever the screen reports.
    qputenv("TRAVEX_SCREEN_OUTPUT", output.toLocal8Bit());
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QDir().mkpath(output);

    Walk walk;
    // Without the fake cloud no walk can log in, so the program stops with 1 before opening any
    // window.
    if (!walk.seed()) {
        std::fprintf(stderr, "travex_screenshots: the fake cloud did not start\n");
        return 1;
    }
    // The introduction-only run walks just the first start and adds the renderer to every picture
    // name, so runs with different backends can write side by side.
    if (introductionOnly) {
        walk.suffixWithRenderer = true;
        walk.firstStart();
    } else {
        walk.startScreens();
        walk.splashAndUpdate();
        walk.firstStart();
        walk.mainScreen();
    }
    out << walk.written.size() << " pictures in " << output << Qt::endl;
    if (!walk.skipped.isEmpty())
        out << "skipped: " << walk.skipped.join(QStringLiteral(", ")) << Qt::endl;
    // Skipped states alone do not fail the run; only a run that wrote no picture exits with 1.
    return walk.written.isEmpty() ? 1 : 0;
}

#include "moc_screenfixture.cpp"
