// The timeline pane of the file browser: pages from the server, paging back by pulling the list past its
// top, sending with Return, and texts of other users shown without markup of their own.

#include "mainscreenfixture.h"

#include <QSignalSpy>

class TimelineScreenTest : public QObject
{
    Q_OBJECT

    MainScreenFixture f;
    static constexpr int kSeeded = 14;
    const QString hostile = QStringLiteral(
        "<script>alert(1)</script> see www.example.com/page, <a href=\"javascript:alert(2)\">x</a> "
        "file:///etc/passwd & <b>bold</b> \"quoted\" &amp; http://a.example/x.png>");

    static std::string json(const QString& text)
    {
        QString out = text;
        out.replace('\\', QStringLiteral("\\\\")).replace('"', QStringLiteral("\\\""));
        return out.toStdString();
    }

    QTravexTimelineModel* timeline() const
    {
        QTravexGroup* team = f.system->getGroupModel()->getGroup(f.cloud.teamId);
        return team ? team->timelineModel() : nullptr;
    }

    QStringList shownTexts() const
    {
        QStringList texts;
        QList<QQuickItem*> stack{f.root()};
        while (!stack.isEmpty()) {
            QQuickItem* item = stack.takeFirst();
            if (item->objectName() == QStringLiteral("timelineText"))
                texts << item->property("text").toString();
            stack << item->childItems();
        }
        return texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(f.cloud.start());
        // Oldest first: the hostile text is the oldest, on the second page.
        const std::string bob = std::to_string(f.cloud.bobId);
        f.cloud.router->SeedTimeline(f.cloud.teamId, "{\"userId\":\"" + bob + "\",\"name\":\"Bob Baker\",\"time\":"
                                     "\"2026-01-01T09:00:00Z\",\"msg\":\"" + json(hostile) + "\"}");
        for (int i = 1; i < kSeeded; ++i)
            f.cloud.router->SeedTimeline(f.cloud.teamId, "{\"userId\":\"" + bob + "\",\"name\":\"Bob Baker\",\"time\":"
                                         "\"2026-01-01T10:00:00Z\",\"msg\":\"message " + std::to_string(i) + "\"}");
        QVERIFY(f.startLoggedIn());
        QQuickItem* team = f.waitFind(QStringLiteral("group_Team"));
        QVERIFY(team);
        f.click(team);
        QVERIFY(f.waitFind(QStringLiteral("timelineList")));
        QTRY_COMPARE_WITH_TIMEOUT(timeline() ? timeline()->rowCount() : -1, 10, 10000);
    }
    void cleanupTestCase() { f.stop(); }

    // The page that came with the opening shows its newest message, and a scroll bar says there is more.
    void opensAtTheNewestMessageWithAScrollBar()
    {
        QQuickItem* list = f.waitFind(QStringLiteral("timelineList"));
        QVERIFY(list);
        QTRY_VERIFY(list->property("atYEnd").toBool());
        QVERIFY(list->property("contentHeight").toReal() > list->height());
        QQuickItem* bar = f.waitFind(QStringLiteral("timelineScrollBar"));
        QVERIFY(bar);
        QTRY_VERIFY(MainScreenFixture::shown(bar));
        f.grab(QStringLiteral("timeline-opened"));
    }

    void pullingPastTheTopLoadsTheOlderPage()
    {
        QQuickItem* list = f.waitFind(QStringLiteral("timelineList"));
        QVERIFY(list);
        QSignalSpy asked(timeline(), &QTravexTimelineModel::loadTimeline);
        const QPoint top = list->mapToScene(QPointF(list->width() / 2, 20)).toPoint();
        // A machine too busy to draw between the moves can miss a pull; one that no pull starts fails all three.
        for (int attempt = 0; attempt < 3; ++attempt) {
            list->setProperty("contentY", list->property("originY"));
            QTest::mousePress(f.view.get(), Qt::LeftButton, Qt::NoModifier, top);
            for (int dy = 10; dy <= 150; dy += 10)
                QTest::mouseMove(f.view.get(), top + QPoint(0, dy), 10);
            QTest::mouseRelease(f.view.get(), Qt::LeftButton, Qt::NoModifier, top + QPoint(0, 150), 10);
            if (QTest::qWaitFor([&] { return !asked.isEmpty(); }, 3000))
                break;
        }
        QCOMPARE(asked.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(timeline()->rowCount(), kSeeded, 10000);
        QTRY_VERIFY(!timeline()->fetchRequest());
    }

    void textsOfOthersAreEscapedAndOnlyWebLinksMade()
    {
        QString shown;
        QTRY_VERIFY([&] {
            for (const QString& text : shownTexts())
                if (text.contains(QStringLiteral("alert(1)")))
                    shown = text;
            return !shown.isEmpty();
        }());
        QVERIFY2(shown.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("<a href=\"http://www.example.com/page\">www.example.com/page</a>,")),
                 qPrintable(shown));
        // Shown as typed: a typed tag or entity is text.
        QVERIFY2(shown.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("passwd &amp; &lt;b&gt;")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("&amp;amp;")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("<a href=\"http://a.example/x.png\">http://a.example/x.png</a>&gt;")),
                 qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("\"quoted\"")));
        QVERIFY(!shown.contains(QStringLiteral("<script")));
        QVERIFY(!shown.contains(QStringLiteral("<a href=\"javascript")));
        QVERIFY(!shown.contains(QStringLiteral("<a href=\"file")));
        QCOMPARE(shown.count(QStringLiteral("<a ")), 2);
        f.grab(QStringLiteral("timeline"));
    }

    void returnSendsTheMessage()
    {
        QQuickItem* input = f.waitFind(QStringLiteral("timelineInput"));
        QVERIFY(input);
        f.click(input);
        f.type(QStringLiteral("hello from the window"));
        QTest::keyClick(f.view.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!f.cloud.router->Timeline(f.cloud.teamId).empty() &&
                                     QString::fromStdString(f.cloud.router->Timeline(f.cloud.teamId).back())
                                         .contains(QStringLiteral("hello from the window")),
                                 10000);
        QCOMPARE(input->property("text").toString(), QString());
        QCOMPARE(timeline()->rowCount(), kSeeded + 1);
        // An empty box sends nothing.
        QTest::keyClick(f.view.get(), Qt::Key_Return);
        QTest::qWait(200);
        QCOMPARE(int(f.cloud.router->Timeline(f.cloud.teamId).size()), kSeeded + 1);
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }

    // A timeline that leaves the screen with the files screen counts its group's new messages again; one
    // that comes back stops, and the old one deleted after the new one has loaded leaves that be.
    void aTimelineOffScreenCountsUnreadAgain()
    {
        QVERIFY(!timeline()->unreadFlag());
        for (const char* away : {"contacts", "members"}) {
            if (QByteArray(away) == "contacts") {
                f.call("showContacts");
            } else {
                QQuickItem* link = f.waitFind(QStringLiteral("membersButton"));
                QVERIFY(link);
                f.click(link);
                QVERIFY(f.waitFind(QStringLiteral("editGroupMembers")));
            }
            QTRY_VERIFY2(f.find(QStringLiteral("timelineList")) == nullptr, away);
            QTRY_VERIFY2(timeline()->unreadFlag(), away);
            if (QByteArray(away) == "contacts")
                f.click(f.waitFind(QStringLiteral("group_Team")));
            else
                f.click(f.waitFind(QStringLiteral("closeMembers")));
            QVERIFY2(f.waitFind(QStringLiteral("timelineList")), away);
            QTRY_VERIFY2(!timeline()->unreadFlag(), away);
        }
        // Off and on again before the old timeline is deleted.
        f.root()->setProperty("isTimeLineActive", false);
        f.root()->setProperty("isTimeLineActive", true);
        QTest::qWait(100);
        QVERIFY(f.waitFind(QStringLiteral("timelineList")));
        QVERIFY(!timeline()->unreadFlag());
        // The timeline tab closed: counting on.
        f.root()->setProperty("isTimeLineActive", false);
        QTRY_VERIFY(timeline()->unreadFlag());
        f.root()->setProperty("isTimeLineActive", true);
        QTRY_VERIFY(!timeline()->unreadFlag());
    }

    // Messages that came while another group showed: opening the group shows the first of them at the top
    // (the older ones above it, a scroll away); with none unread, the newest.
    void opensAtTheFirstUnreadMessage()
    {
        f.click(f.waitFind(QStringLiteral("group_Lab")));
        QTRY_VERIFY(timeline()->unreadFlag());
        const int before = timeline()->rowCount();
        for (int i = 0; i < 6; ++i)
            timeline()->addMessage(f.cloud.bobId, QStringLiteral("Bob Baker"), QString(),
                                   QStringLiteral("2026-01-02T10:00:00Z"), QStringLiteral("news %1").arg(i), 0);
        QCOMPARE(timeline()->unreadMsg(), 6);
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_VERIFY(!timeline()->unreadFlag());
        QQuickItem* list = f.waitFind(QStringLiteral("timelineList"));
        QVERIFY(list);
        const auto topRow = [&] {
            int row = -1;
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 20),
                                      Q_ARG(qreal, list->property("contentY").toReal() + 2));
            return row;
        };
        QTRY_COMPARE(topRow(), before);
        QVERIFY(!list->property("atYEnd").toBool());
        f.grab(QStringLiteral("timeline-first-unread"));

        // Read now: the next opening shows the newest.
        f.click(f.waitFind(QStringLiteral("group_Lab")));
        QTRY_VERIFY(timeline()->unreadFlag());
        f.click(f.waitFind(QStringLiteral("group_Team")));
        list = f.waitFind(QStringLiteral("timelineList"));
        QTRY_VERIFY(list && list->property("atYEnd").toBool());
    }
};

TRAVEX_QTEST_MAIN(TimelineScreenTest)
#include "tst_timelinescreen.moc"
