// The timeline through the core against the fake cloud: sending, the size limit, paging (also across a
// dropped control link), received pages, unread counting per group and the notifications built from
// received messages.
#include "corefixture.h"
#include "logcapture.h"

#include "qtravexcontact.h"
#include "qtravextimelineitem.h"
#include "qtravextimelinemodel.h"
#include "timelinemessage.h"

#include <QApplication>
#include <QWidget>

#include <thread>

namespace {

std::vector<unsigned char> bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A received page: a JSON array of message texts.
std::string page(const QList<QStringList>& messages)  // {userId, name, msg}
{
    std::string out = "[";
    for (const QStringList& m : messages) {
        TimelineMessage message;
        message.userId = m[0].toULongLong();
        message.name = m[1];
        message.time = QStringLiteral("2026-12-12T10:00:00Z");
        message.msg = m[2];
        bool ok = false;
        std::string json = message.toJson(ok);
        std::string escaped;
        for (char c : json) {
            if (c == '"' || c == '\\')
                escaped += '\\';
            if (c == '\n')
                escaped += "\\n";
            else
                escaped += c;
        }
        out += (out.size() > 1 ? ",\"" : "\"") + escaped + "\"";
    }
    return out + "]";
}

uint16_t u16At(const std::vector<unsigned char>& payload, size_t at)
{
    return static_cast<uint16_t>(payload[at] | (payload[at + 1] << 8));
}

// The size of a message's JSON as page() writes it, for a text of the given length.
int jsonSize(const QString& name, int msgLength)
{
    TimelineMessage message;
    message.userId = 777;
    message.name = name;
    message.time = QStringLiteral("2026-12-12T10:00:00Z");
    message.msg = QString(msgLength, QLatin1Char('y'));
    bool ok = false;
    return static_cast<int>(message.toJson(ok).size());
}

}  // namespace

class TestQTravexSystemTimeline : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    std::unique_ptr<PeerServerController> psc;
    std::unique_ptr<QTravexSystem> system;
    QWidget window;

    QTravexGroup* team() { return system->getGroupModel()->getGroup(fx.teamId); }
    QTravexGroup* lab() { return system->getGroupModel()->getGroup(fx.labId); }

    void receive(std::uint64_t groupId, unsigned char type, const std::string& json)
    {
        std::thread network([&] { system->OnGetTimeLine(groupId, type, bytes(json)); });
        network.join();
        // The page is handled before the test reads on: on a busy machine a short wait can be a single turn
        // of the event loop that does not get to it.
        QCoreApplication::sendPostedEvents();
        QTest::qWait(20);
    }

    // 0 active, 1 shown while no window of this program has the focus, 2 hidden, 3 minimised.
    void setWindow(int state)
    {
        if (state == 2) {
            window.hide();
            QTRY_VERIFY(!window.isVisible());
        } else if (state == 3) {
            window.showMinimized();
            QTRY_VERIFY(window.isMinimized());
        } else {
            window.showNormal();
            QApplication::setActiveWindow(state == 0 ? &window : nullptr);
            QTRY_VERIFY(window.isVisible() && window.isActiveWindow() == (state == 0));
        }
    }

    std::vector<FakeControlServer::Message> settimelines() const { return fx.control->Messages("settimeline"); }

    // How many pages of the group the server was asked for.
    int pagesAsked(std::uint64_t groupId) const
    {
        int count = 0;
        for (const auto& message : fx.control->Messages("gettimeline")) {
            std::uint64_t id = 0;
            for (size_t i = 0; i < 8 && 2 + i < message.payload.size(); ++i)
                id |= std::uint64_t(message.payload[2 + i]) << (8 * i);
            count += id == groupId ? 1 : 0;
        }
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        psc = CoreFixture::newPeerServer();
        QTravexSystem::Options options = CoreFixture::options(psc.get());
        options.rootWidget = &window;
        system = std::make_unique<QTravexSystem>(nullptr, options);
        QVERIFY(CoreFixture::login(*system));
        QVERIFY(team() && lab());
        QVERIFY(fx.control->WaitUntil([&] { return !fx.control->Connects().empty(); }, std::chrono::seconds(10)));
        // The log-in opens a group, which asks for its first page: the cases start once it is answered, or an
        // answer late on a busy machine lands in the middle of one.
        QTravexGroupModel* groups = system->getGroupModel();
        QTRY_VERIFY_WITH_TIMEOUT(groups->currentGroup() && !groups->currentGroup()->timelineModel()->loading(),
                                 10000);
    }

    void cleanupTestCase()
    {
        system.reset();
        psc.reset();
    }

    void sendingGoesToTheServerAndShowsAtOnce()
    {
        const size_t before = settimelines().size();
        QTravexTimelineModel* timeline = team()->timelineModel();
        const int rows = timeline->rowCount();
        system->qmlSendTimeLineMsg(fx.teamId, QStringLiteral("hello <team>"));
        QCOMPARE(timeline->rowCount(), rows + 1);
        QCOMPARE(timeline->itemAt(rows)->msg(), QStringLiteral("hello <team>"));
        QCOMPARE(timeline->itemAt(rows)->userId(), qulonglong(fx.adaId));
        QVERIFY(fx.control->WaitUntil([&] { return settimelines().size() == before + 1; }, std::chrono::seconds(5)));
        const std::vector<unsigned char> sent = settimelines().back().payload;
        const std::string payload(sent.begin(), sent.end());
        QVERIFY(payload.find("hello <team>") != std::string::npos);
        QVERIFY(payload.find("\"userId\": \"" + std::to_string(fx.adaId) + "\"") != std::string::npos);

        // Unknown group: nothing sent, nothing shown.
        system->qmlSendTimeLineMsg(999999, QStringLiteral("lost"));
        QTest::qWait(100);
        QCOMPARE(settimelines().size(), before + 1);
    }

    // Too long for the command's u16 length: refused whole, with a notification, instead of cut.
    void aMessageTooLongForTheWireIsRefused()
    {
        const size_t before = settimelines().size();
        QTravexTimelineModel* timeline = team()->timelineModel();
        const int rows = timeline->rowCount();
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        system->qmlSendTimeLineMsg(fx.teamId, QString(70000, QLatin1Char('x')));
        QCOMPARE(notes.count(), 1);
        QVERIFY(notes.at(0).at(1).toString().contains("too long"));
        QCOMPARE(timeline->rowCount(), rows);
        // Just under the limit still goes.
        system->qmlSendTimeLineMsg(fx.teamId, QString(65000, QLatin1Char('y')));
        QCOMPARE(timeline->rowCount(), rows + 1);
        QVERIFY(fx.control->WaitUntil([&] { return settimelines().size() == before + 1; }, std::chrono::seconds(5)));
    }

    // The page starts after what is shown, whatever offset the screen passed.
    void olderPagesAreAskedFromTheRowCount()
    {
        QTravexTimelineModel* timeline = lab()->timelineModel();
        while (timeline->rowCount() < 25)
            timeline->addMessage(fx.bobId, "Bob", QString(), "2026-12-01T10:00:00Z", "m", 0);
        const size_t before = fx.control->Messages("gettimeline").size();
        system->onLoadTimeLine(fx.labId, 99);
        QVERIFY(timeline->loading());
        QVERIFY(fx.control->WaitUntil([&] { return fx.control->Messages("gettimeline").size() > before; },
                                      std::chrono::seconds(5)));
        const auto payload = fx.control->Messages("gettimeline").back().payload;
        QCOMPARE(payload.size(), size_t(18));
        QCOMPARE(int(u16At(payload, 12)), 25);
        QCOMPARE(int(u16At(payload, 16)), 10);

        // An empty page: nothing older, stop asking.
        receive(fx.labId, 1, "[]");
        QVERIFY(timeline->allLoaded());
        QVERIFY(!timeline->loading());
        QVERIFY(!timeline->fetchRequest());
    }

    void receivedMessagesShowTheirAuthor()
    {
        QTravexTimelineModel* timeline = team()->timelineModel();
        const int rows = timeline->rowCount();
        receive(fx.teamId, 0,
                page({{QString::number(fx.bobId), "name in message", "from a contact"},
                      {"777", "Stranger", "from someone else"},
                      {"not a number", "X", "odd id"}}));
        QCOMPARE(timeline->rowCount(), rows + 3);
        QCOMPARE(timeline->itemAt(rows)->userDisplayName(), QStringLiteral("Bob Baker"));
        QCOMPARE(timeline->itemAt(rows + 1)->userDisplayName(), QStringLiteral("Stranger"));
        QCOMPARE(timeline->itemAt(rows + 1)->userAvatar(), QString());
        QVERIFY(!timeline->allLoaded());

        // An older page goes in front, newest first.
        receive(fx.teamId, 1, page({{"777", "S", "older 2"}, {"777", "S", "older 1"}}));
        QCOMPARE(timeline->itemAt(0)->msg(), QStringLiteral("older 1"));
        QCOMPARE(timeline->itemAt(1)->msg(), QStringLiteral("older 2"));
        // Not JSON at all: nothing.
        const int now = timeline->rowCount();
        receive(fx.teamId, 0, "[garbage");
        QCOMPARE(timeline->rowCount(), now);
    }

    // No member's client sends more than the limit: a longer text from the network is refused with an
    // Error line, the others of the same list still arrive.
    void receivedMessagesOverTheSendingLimitAreRefused()
    {
        QTravexTimelineModel* timeline = team()->timelineModel();
        const int rows = timeline->rowCount();
        const QString atLimit(TimelineMessage::kMaxJsonBytes - jsonSize("S", 0), QLatin1Char('y'));
        QCOMPARE(jsonSize("S", atLimit.size()), TimelineMessage::kMaxJsonBytes);
        LogCapture& errors = LogCapture::Of("travex");
        errors.Clear();
        receive(fx.teamId, 0, page({{"777", "S", "before"}, {"777", "S", atLimit + "y"}, {"777", "S", atLimit}}));
        QCOMPARE(timeline->rowCount(), rows + 2);
        QCOMPARE(timeline->itemAt(rows)->msg(), QStringLiteral("before"));
        QCOMPARE(timeline->itemAt(rows + 1)->msg(), atLimit);
        QVERIFY(errors.Contains("Timeline message of 65536 bytes received for group " + std::to_string(fx.teamId) +
                                " refused"));
        team()->setNotificationsCount(0);
    }

    // New messages count (the group's count with the badge, and the timeline's own count behind the bold
    // row) unless the timeline screen shows them in a window on screen, with or without the focus; an older
    // page is history and never counts.
    void newMessagesCountAsUnreadUnlessSeen_data()
    {
        QTest::addColumn<bool>("timelineShown");
        QTest::addColumn<int>("window");  // 0 active, 1 on screen while another window has the focus, 2 hidden, 3 minimised
        QTest::addColumn<int>("pageType");
        QTest::addColumn<int>("counted");
        QTest::addColumn<int>("unread");
        QTest::newRow("shown, window active") << true << 0 << 0 << 0 << 0;
        QTest::newRow("shown, another window active") << true << 1 << 0 << 0 << 0;
        QTest::newRow("shown, window hidden") << true << 2 << 0 << 2 << 0;
        QTest::newRow("shown, window minimised") << true << 3 << 0 << 2 << 0;
        QTest::newRow("not shown, window active") << false << 0 << 0 << 2 << 2;
        QTest::newRow("older page, not shown") << false << 2 << 1 << 0 << 0;
        QTest::newRow("older page, shown") << true << 0 << 1 << 0 << 0;
    }
    void newMessagesCountAsUnreadUnlessSeen()
    {
        QFETCH(bool, timelineShown);
        QFETCH(int, window);
        QFETCH(int, pageType);
        QFETCH(int, counted);
        QFETCH(int, unread);
        system->getGroupModel()->selectGroup(team(), false);
        QTravexTimelineModel* timeline = team()->timelineModel();
        timeline->setUnreadFlag(!timelineShown);
        setWindow(window);
        team()->setNotificationsCount(0);
        timeline->setUnreadMsg(0);
        QSignalSpy badge(system.get(), &QTravexSystem::travexNotificationChanged);
        receive(fx.teamId, static_cast<unsigned char>(pageType), page({{"777", "S", "one"}, {"777", "S", "two"}}));
        QCOMPARE(team()->notificationsCount(), counted);
        QCOMPARE(badge.count(), counted);
        for (const QVariantList& args : badge)
            QCOMPARE(args, (QVariantList{1, 1}));
        QCOMPARE(timeline->unreadMsg(), unread);
        timeline->setUnreadFlag(true);
        team()->setNotificationsCount(0);
        setWindow(0);
    }

    // The timeline screen showing a group's timeline, or the window coming back with it shown, reads what
    // was counted: the count goes and the badge drops by as much.
    void showingATimelineReadsIt()
    {
        setWindow(0);
        QTravexTimelineModel* timeline = lab()->timelineModel();
        lab()->setNotificationsCount(3);
        QSignalSpy badge(system.get(), &QTravexSystem::travexNotificationChanged);
        timeline->setUnreadFlag(false);
        QCOMPARE(lab()->notificationsCount(), 0);
        QCOMPARE(badge.count(), 1);
        QCOMPARE(badge.at(0), (QVariantList{1, -3}));

        for (int away : {2, 3}) {
            setWindow(away);
            badge.clear();
            receive(fx.labId, 0, page({{"777", "S", "while away"}}));
            QCOMPARE(lab()->notificationsCount(), 1);
            setWindow(0);
            QTRY_COMPARE(lab()->notificationsCount(), 0);
            QCOMPARE(badge.count(), 2);  // +1 for the message, -1 once the window is back
            QCOMPARE(badge.last(), (QVariantList{1, -1}));
        }
        timeline->setUnreadFlag(true);
    }

    // Selecting a group clears its unread count and lowers the badge by as much.
    void selectingAGroupClearsItsCount()
    {
        lab()->setNotificationsCount(3);
        QSignalSpy badge(system.get(), &QTravexSystem::travexNotificationChanged);
        system->onChangeGroupSignal(lab());
        QCOMPARE(lab()->notificationsCount(), 0);
        QCOMPARE(badge.count(), 1);
        QCOMPARE(badge.at(0), (QVariantList{1, -3}));
    }

    void filesAddedByAUserAreNotified_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("expected");  // empty: no notification
        QTest::newRow("user") << "10000000" << "<b>Bob</b> added 3 files."
                              << "<b>Bob</b> added 3 files to group \"Team\"";
        QTest::newRow("below the user ids") << "9999999" << "<b>Bob</b> added 3 files." << "";
        QTest::newRow("not an addition") << "10000001" << "<b>Bob</b> joined to group." << "";
        QTest::newRow("markup from the peer")
            << "10000002" << "<b><i>Eve</i></b> added file \"<script>\"."
            << "<b>&lt;i&gt;Eve&lt;/i&gt;</b> added file \"&lt;script&gt;\" to group \"Team\"";
    }
    void filesAddedByAUserAreNotified()
    {
        QFETCH(QString, userId);
        QFETCH(QString, msg);
        QFETCH(QString, expected);
        QSignalSpy notes(system.get(), &QTravexSystem::sendNotification);
        receive(fx.teamId, 0, page({{userId, "S", msg}}));
        if (expected.isEmpty()) {
            QCOMPARE(notes.count(), 0);
            return;
        }
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.at(0).at(0).toInt(), 0);  // not a known contact
        QCOMPARE(notes.at(0).at(1).toString(), expected);
    }

    // Asked for while the link is down, a page would be dropped unsent and its timeline would wait for it:
    // nothing is asked then, and the connect that follows asks for the shown group's page.
    void aPageWantedWhileOfflineIsAskedForAtTheNextConnect()
    {
        system->getGroupModel()->selectGroup(team(), false);
        QTravexTimelineModel* timeline = team()->timelineModel();
        QTRY_VERIFY(!timeline->loading());
        std::thread([&] { system->OnServerDisconnected(); }).join();
        QTest::qWait(20);
        const int asked = pagesAsked(fx.teamId);
        timeline->setFetchRequest(true);
        system->onLoadTimeLine(fx.teamId, 0);
        QVERIFY(!timeline->loading());
        QVERIFY(!timeline->fetchRequest());

        std::thread([&] { system->OnServerConnected(); }).join();
        QTRY_COMPARE(pagesAsked(fx.teamId), asked + 1);
        QTRY_VERIFY(!timeline->loading());
    }

    // The answer to a group's first page lost with the control link: the link's drop ends the wait, and
    // the next connect asks again instead of leaving the timeline empty for the session.
    void aPageLostWithTheLinkIsAskedForAgainAtTheNextConnect()
    {
        system->getGroupModel()->selectGroup(team(), false);
        QTravexTimelineModel* timeline = team()->timelineModel();
        const int asked = pagesAsked(fx.teamId);
        fx.control->DropOn("gettimeline", 1);
        const std::vector<int> live = fx.control->LiveConnections();
        QVERIFY(!live.empty());
        // The reconnect asks for the page, the server drops the link on it, the next reconnect asks again.
        QVERIFY(fx.control->Close(live.back()));
        QTRY_VERIFY_WITH_TIMEOUT(pagesAsked(fx.teamId) >= asked + 2, 10000);
        QTRY_VERIFY(!timeline->loading());
        QVERIFY(!timeline->fetchRequest());
        QTRY_VERIFY(system->isMyDeviceOnline());
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystemTimeline)
#include "tst_qtravexsystemtimeline.moc"
