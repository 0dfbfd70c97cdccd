// End to end through the window: Ada works in the real screens of this process, Bob is a clientnode
// process of his own, both against the fake cloud of this process on loopback. Ada creates a workgroup,
// adds Bob, her contact, whose client accepts at once, Ada drops a file onto the table, Bob's client
// fetches it, and Bob's timeline message shows in Ada's window. The window is grabbed at each step.

#include "childprocess.h"
#include "mainscreenfixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <csignal>
#include <sstream>

using namespace std::chrono_literals;

class GuiEndToEndTest : public QObject
{
    Q_OBJECT

    MainScreenFixture f;
    // Bob's client process. It is null-checked in dumpBob and in cleanupTestCase because
    // initTestCase can fail before it is created, and it is reset once he has quit or been killed.
    std::unique_ptr<ChildProcess> bob;
    // Folder under the test root that holds Bob's home and work folders. The work folder is his
    // working directory and holds both server address files and his stderr file.
    QString bobRoot;

    // Logs each stage so that a failure in the output can be placed among the stages of the single
    // test.
    static void step(const char* text) { qInfo("[ step ] %s", text); }

    // Waits for a line of Bob's output while this process's event loop runs (Ada's core lives on it).
    bool bobSays(const std::string& prefix, int timeoutMs, const std::string& containing = std::string())
    {
        // Measures the whole wait, so the timeout covers every polling round together rather than
        // each one.
        QElapsedTimer clock;
        clock.start();
        const auto match = [&](const std::string& l) {
            // rfind with position 0 only compares at the start of the line, so this is a prefix
            // test followed by a search for containing anywhere in the line.
            return l.rfind(prefix, 0) == 0 && l.find(containing) != std::string::npos;
        };
        // Bob is polled in 1 ms slices and this event loop runs for 20 ms between them. A blocking
        // wait on Bob alone would stall Ada's core, which Bob's client may be waiting on. At about
        // 21 ms per round, 20000 ms gives roughly 950 looks.
        while (clock.elapsed() < timeoutMs) {
            if (bob->WaitLine(match, 1ms))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // Prints every line Bob's client has written, cut to 300 characters each, so his side of a
    // failure reaches the log.
    void dumpBob()
    {
        if (!bob)
            return;
        for (const std::string& l : bob->Lines())
            qInfo("bob: %s", l.substr(0, 300).c_str());
    }

    // Walks the item tree breadth-first from the root and matches items named timelineText by
    // their text property alone, whether or not they are visible.
    bool shownTimelineText(const QString& needle) const
    {
        QList<QQuickItem*> stack{f.root()};
        while (!stack.isEmpty()) {
            QQuickItem* item = stack.takeFirst();
            if (item->objectName() == QStringLiteral("timelineText") && item->property("text").toString().contains(needle))
                return true;
            stack << item->childItems();
        }
        return false;
    }

private slots:
    // The start call comes first because both address files are written from the cloud's hosts and
    // ports. Both files are in place before Bob's process is launched.
    void initTestCase()
    {
        QVERIFY(f.start());
        bobRoot = QString::fromStdString(testenv::root()) + QStringLiteral("/bob");
        for (const char* sub : {"/home", "/work"})
            QVERIFY(QDir().mkpath(bobRoot + QString::fromLatin1(sub)));
        // Each file holds one host:port line for a service of this process's fake cloud, in Bob's
        // working directory.
        QVERIFY(CoreFixture::writeText(bobRoot + "/work/udserver.txt",
                                       f.cloud.userData->Host() + ":" + f.cloud.userData->PortText() + "\n"));
        QVERIFY(CoreFixture::writeText(bobRoot + "/work/ccserver.txt",
                                       f.cloud.control->Host() + ":" + f.cloud.control->Port() + "\n"));
        ChildProcess::Options options;
        options.workdir = bobRoot.toStdString() + "/work";
        // A HOME and config folder of his own keep Bob's settings and files apart from Ada's. The
        // offscreen platform lets his process run without a display.
        options.env = {{"HOME", bobRoot.toStdString() + "/home"},
                       {"XDG_CONFIG_HOME", bobRoot.toStdString() + "/home/.config"},
                       {"TRAVEX_PEER_PORT", "0"},
                       {"QT_QPA_PLATFORM", "offscreen"}};
        options.stderrFile = bobRoot.toStdString() + "/work/stderr.txt";
        options.args = {"--init-wait-ms", "300", "--check-ms", "500", "--publish-ms", "300"};
        bob.reset(new ChildProcess(std::string(TRAVEX_BINARY_DIR) + "/tests/support/clientnode/clientnode", options));
        QVERIFY(bob->Started());
        // Bob logs in only after he reports ready. The trailing space in "systemready " keeps a
        // longer word from matching.
        QVERIFY(bobSays("ready", 20000));
        QVERIFY(bob->WriteLine("login bob@example.com bob-pw"));
        QVERIFY(bobSays("systemready ", 30000));
    }

    void cleanupTestCase()
    {
        // Bob's lines are dumped only when a test failed, and before his process is dropped.
        if (QTest::currentTestFailed())
            dumpBob();
        if (bob) {
            bob->WriteLine("quit");
            QElapsedTimer clock;
            clock.start();
            int code = -1;
            // Wait returns -1 while Bob still runs. The loop waits in 10 ms slices, spinning this
            // event loop between them, for up to 30 s after the quit command, and kills him if he
            // is still running.
            while ((code = bob->Wait(10ms)) == -1 && clock.elapsed() < 30000)
                QTest::qWait(20);
            if (code == -1)
                bob->Kill(SIGKILL);
            bob.reset();
        }
        // Runs only after Bob is gone.
        f.stop();
    }

    void shareAFileAndATimelineMessage()
    {
        step("Ada creates the workgroup Share in the window");
        f.click(f.waitFind(QStringLiteral("add_GROUPS")));
        QQuickItem* name = f.waitFind(QStringLiteral("groupNameField"));
        QVERIFY(name);
        f.click(name);
        f.type(QStringLiteral("Share"));
        // The grab is taken before Return, so the picture shows the typed name.
        f.grab(QStringLiteral("e2e-1-create-group"));
        QTest::keyClick(f.view.get(), Qt::Key_Return);
        QQuickItem* share = f.waitFind(QStringLiteral("group_Share"), 20000);
        QVERIFY(share);
        f.click(share);
        // Selection is confirmed through the root's groupObj, whose displayName must become Share.
        // The null test guards the moments before a group object exists.
        QTRY_VERIFY_WITH_TIMEOUT(f.root()->property("groupObj").value<QObject*>() &&
                                     f.root()->property("groupObj").value<QObject*>()->property("displayName") ==
                                         QStringLiteral("Share"),
                                 10000);

        step("Ada adds Bob through the members screens");
        f.click(f.waitFind(QStringLiteral("membersButton")));
        f.click(f.waitFind(QStringLiteral("footerButton")));
        QQuickItem* find = f.waitFind(QStringLiteral("findContactsField"));
        QVERIFY(find);
        f.click(find);
        f.type(QStringLiteral("Bob"));
        QQuickItem* add = nullptr;
        // The add button only appears once the search for Bob has a result, so it is polled rather
        // than looked up once.
        QTRY_VERIFY((add = f.findShown(QStringLiteral("addButton"))) != nullptr);
        f.grab(QStringLiteral("e2e-2-add-member"));
        f.click(add);
        // The whole notify line must match from its start, so a change in its wording or number
        // fails here.
        QVERIFY2(bobSays("notify 2 Ada Lovelace invited you to group Share", 20000), "Bob got no invitation");
        f.call("closeOverlay");

        step("Bob's client accepts at once: Ada is his contact");
        // Listed first as an invitation, active once the acceptance is answered (both may fall in one look).
        const auto shareActive = [](const std::string& l) {
            return (l.rfind("groupactive ", 0) == 0 && l.find(" Share") != std::string::npos) ||
                   (l.rfind("groupadded ", 0) == 0 && l.find(" 1 Share") != std::string::npos);
        };
        // qWaitFor spins this event loop between the 1 ms looks, so Ada's core can answer Bob's
        // acceptance while he is being polled.
        QVERIFY(QTest::qWaitFor([&] { return bob->WaitLine(shareActive, 1ms); }, 20000));
        QVERIFY(bob->WriteLine("select Share"));
        f.click(f.waitFind(QStringLiteral("closeMembers")));
        QVERIFY(f.waitFind(QStringLiteral("fileTable")));

        step("Ada drops a file onto the table; Bob's client fetches it");
        // The folder is created first because writeText is given a path whose directory may not
        // exist yet.
        const QString source = QString::fromStdString(testenv::root()) + QStringLiteral("/outside/for-bob.txt");
        QDir().mkpath(QFileInfo(source).path());
        QVERIFY(CoreFixture::writeText(source, "a file for Bob\n"));
        QQuickItem* area = f.find(QStringLiteral("fileDropArea"));
        QVERIFY(area);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(source)});
        // The drag enter goes first, because Qt Quick only delivers a drop to a drop area that
        // accepted the drag. Both events target the area's centre and are sent straight to the
        // window, with the file's URL in the shared mime data.
        QDragEnterEvent enter(f.centre(area), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.view.get(), &enter);
        QDropEvent drop(f.centre(area), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.view.get(), &drop);
        // This is the longest wait of the test, since the file must travel from Ada's side to
        // Bob's client.
        QVERIFY2(bobSays("notify 6 <b>for-bob.txt</b> download completed!", 90000), "Bob did not receive the file");
        // The content is compared in Bob's home, under Trav.ex/Share, not just taken from his
        // notification.
        QCOMPARE(QString::fromStdString(testenv::readFile(bobRoot.toStdString() + "/home/Trav.ex/Share/for-bob.txt")),
                 QStringLiteral("a file for Bob\n"));
        f.grab(QStringLiteral("e2e-3-file-shared"));

        step("Bob writes on the timeline; Ada's window shows it");
        f.root()->setProperty("isTimeLineActive", true);
        QVERIFY(bob->WriteLine("say Share hello from Bob"));
        QTRY_VERIFY_WITH_TIMEOUT(shownTimelineText(QStringLiteral("hello from Bob")), 20000);
        f.grab(QStringLiteral("e2e-4-timeline"));
        // Any warning collected during the run fails the test, and all of them are listed in the
        // message.
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }
};

TRAVEX_QTEST_MAIN(GuiEndToEndTest)
#include "tst_guiendtoend.moc"
