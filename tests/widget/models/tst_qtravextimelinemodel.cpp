// A workgroup's timeline: order of new and older pages, paging guards, unread counting, message times.
#include "logcapture.h"
#include "modeltesting.h"
#include "qtravexgroup.h"
#include "qtravextimelineitem.h"
#include "qtravextimelinemodel.h"
#include "testenv.h"

#include <QLocale>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Each row's message text, from top to bottom.
QStringList messages(const QTravexTimelineModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.itemAt(row)->msg();
    return out;
}

}  // namespace

class TestQTravexTimelineModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::useLogDir();
        LogCapture::Of("travex");
    }

    // A last argument of 0 appends at the bottom, and 1 inserts at the top as an older page. So
    // "y" and then "z" go above "a" and "b". newItemAdded fires for each message, carrying that
    // argument. The display role holds the item object; UserRole holds nothing.
    void newMessagesBelowOlderPagesAbove()
    {
        QTravexTimelineModel model(nullptr);
        ModelTester tester(&model);
        QSignalSpy added(&model, &QTravexTimelineModel::newItemAdded);
        const QString t = "2026-03-01T10:00:00Z";
        model.addMessage(1, "A", "", t, "a", 0);
        model.addMessage(1, "A", "", t, "b", 0);
        model.addMessage(1, "A", "", t, "y", 1);
        model.addMessage(1, "A", "", t, "z", 1);
        QCOMPARE(messages(model), QStringList({"z", "y", "a", "b"}));
        QCOMPARE(added.count(), 4);
        QCOMPARE(added.last().at(0).value<uchar>(), uchar(1));
        QCOMPARE(model.index(0).data().value<QObject*>(), static_cast<QObject*>(model.itemAt(0)));
        QVERIFY(!model.index(0).data(Qt::UserRole).isValid());
    }

    // While loading, fetchMoreMsg() does nothing. Otherwise it emits loadTimeline with 0 and sets
    // fetchRequest, signalling that change only once. allLoaded cannot be set back to false, and
    // once it is set no further load is asked for.
    void pagingGuards()
    {
        QTravexTimelineModel model(nullptr);
        QSignalSpy load(&model, &QTravexTimelineModel::loadTimeline);
        QSignalSpy fetch(&model, &QTravexTimelineModel::fetchRequestChanged);

        model.setLoading(true);
        model.fetchMoreMsg();
        QCOMPARE(load.count(), 0);
        QCOMPARE(fetch.count(), 0);

        model.setLoading(false);
        model.fetchMoreMsg();
        QCOMPARE(load.count(), 1);
        QCOMPARE(load.at(0).at(0).toUInt(), 0u);
        QVERIFY(model.fetchRequest());
        QCOMPARE(fetch.count(), 1);
        model.fetchMoreMsg();  // already requested: no second change signal
        QCOMPARE(fetch.count(), 1);

        model.setFetchRequest(false);
        model.setAllLoaded(true);
        model.setAllLoaded(false);  // stays loaded
        QVERIFY(model.allLoaded());
        load.clear();
        model.fetchMoreMsg();
        QCOMPARE(load.count(), 0);
    }

    void unreadCounting()
    {
        QTravexTimelineModel model(nullptr);
        QSignalSpy unread(&model, &QTravexTimelineModel::unreadMsgChanged);
        QSignalSpy counting(&model, &QTravexTimelineModel::unreadFlagChanged);
        // New messages raise the unread count; a page of older messages is added as rows without
        // being counted.
        model.addMessage(1, "A", "", "2026-03-01T10:00:00Z", "one", 0);
        model.addMessage(1, "A", "", "2026-03-01T10:00:00Z", "two", 0);
        QCOMPARE(model.unreadMsg(), 2);
        QCOMPARE(unread.last().at(0).toInt(), 2);
        // An older page is history: shown, not counted.
        model.addMessage(1, "A", "", "2026-02-01T10:00:00Z", "older", 1);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.unreadMsg(), 2);
        QCOMPARE(unread.count(), 2);

        // Switching counting off zeroes the count. Messages added while it is off are not counted,
        // and switching it off again emits nothing. Counting restarts from 0 once it is back on.
        model.setUnreadFlag(false);
        QCOMPARE(model.unreadMsg(), 0);
        QCOMPARE(unread.last().at(0).toInt(), 0);
        const int signals_ = unread.count();
        model.addMessage(1, "A", "", "2026-03-01T10:00:00Z", "three", 0);
        model.setUnreadFlag(false);
        QCOMPARE(model.unreadMsg(), 0);
        QCOMPARE(unread.count(), signals_);
        model.setUnreadFlag(true);
        model.addMessage(1, "A", "", "2026-03-01T10:00:00Z", "four", 0);
        QCOMPARE(model.unreadMsg(), 1);
        // The core hears when the screen starts and stops showing the timeline, once per change.
        QCOMPARE(counting.count(), 2);
        QCOMPARE(counting.at(0).at(0).toBool(), false);
        QCOMPARE(counting.at(1).at(0).toBool(), true);

        // The panels bind to it: the property must notify.
        const QMetaProperty property =
            model.metaObject()->property(model.metaObject()->indexOfProperty("unreadMsg"));
        QVERIFY(property.hasNotifySignal());
        QCOMPARE(property.notifySignal().name(), QByteArray("unreadMsgChanged"));

        QSignalSpy last(&model, &QTravexTimelineModel::lastMessageChanged);
        // The last message is stored without emitting lastMessageChanged.
        model.setLastMessage("draft");
        QCOMPARE(model.lastMessage(), QStringLiteral("draft"));
        QCOMPARE(last.count(), 0);
    }

    // Counting goes back on only for the view that switched it off, or when no live view holds it.
    void onlyTheViewThatShowsATimelineSwitchesCountingBackOn()
    {
        QTravexTimelineModel model(nullptr);
        QObject oldView, newView;
        // Both views show the timeline and then the old view stops. Counting stays off because the
        // new view holds it, and it comes back on only when the new view stops.
        model.setShownBy(&oldView, true);
        model.setShownBy(&newView, true);
        model.setShownBy(&oldView, false);  // the old view deleted late
        QVERIFY(!model.unreadFlag());
        model.setShownBy(&newView, false);
        QVERIFY(model.unreadFlag());

        {
            // The view is destroyed while it holds counting off. A hide with no view then turns
            // counting back on, because no live view holds it.
            QObject gone;
            model.setShownBy(&gone, true);
        }
        model.setShownBy(nullptr, false);  // a view deleted before it could say so
        QVERIFY(model.unreadFlag());
        // Switched on by anyone else (another group chosen), a later show is the view's again.
        model.setShownBy(&oldView, true);
        model.setUnreadFlag(true);
        model.setShownBy(&newView, true);
        model.setShownBy(&oldView, false);
        QVERIFY(!model.unreadFlag());
    }

    // Each row pairs a time string with the UTC instant it must mean. A time without a designator
    // is read as UTC, and explicit offsets are applied.
    void messageTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("utc");
        const QDateTime ten(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
        QTest::newRow("Z") << "2026-03-01T10:00:00Z" << ten;
        QTest::newRow("no designator: UTC") << "2026-03-01T10:00:00" << ten;
        QTest::newRow("fraction") << "2026-03-01T10:00:00.250Z" << ten.addMSecs(250);
        QTest::newRow("explicit offset honoured") << "2026-03-01T12:00:00+02:00" << ten;
        QTest::newRow("negative offset") << "2026-03-01T05:30:00-04:30" << ten;
    }

    void messageTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, utc);
        // A zone away from UTC shows that the stored time is converted to local time. tzset()
        // makes the C runtime read TZ again, and the last lines restore UTC for the other cases.
        qputenv("TZ", "Europe/Warsaw");
        tzset();
        QTravexTimelineModel model(nullptr);
        model.addMessage(1, "A", "", text, "m", 0);
        const QDateTime time = model.itemAt(0)->time();
        QCOMPARE(time.timeSpec(), Qt::LocalTime);
        QCOMPARE(time.toUTC(), utc);
        QCOMPARE(time.time().hour(), utc.time().hour() + 1);  // Warsaw is UTC+1 in March
        qputenv("TZ", "UTC");
        tzset();
    }

    void timeTextAndBadTimes()
    {
        // With the C locale the time text takes a fixed pattern. The Polish locale changes the
        // names but keeps the day, time and year.
        QLocale::setDefault(QLocale::c());
        QTravexTimelineItem item(0x100000005ULL, "A", "", QDateTime(QDate(2026, 3, 1), QTime(9, 5)), "m");
        QCOMPARE(item.userId(), qulonglong(0x100000005ULL));  // whole, as every user id
        QCOMPARE(item.timeText(), QStringLiteral("Sun Mar 1 09:05 2026"));
        QLocale::setDefault(QLocale(QLocale::Polish));
        QVERIFY(item.timeText() != QStringLiteral("Sun Mar 1 09:05 2026"));
        QVERIFY(item.timeText().endsWith(QStringLiteral(" 1 09:05 2026")));
        QLocale::setDefault(QLocale::c());

        QTravexTimelineModel model(nullptr);
        // An unreadable time keeps the message, leaves the time text empty and writes the time to
        // the log.
        model.addMessage(9, "A", "", "yesterday", "kept", 0);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.itemAt(0)->msg(), QStringLiteral("kept"));
        QVERIFY(model.itemAt(0)->timeText().isEmpty());
        QVERIFY(LogCapture::Of("travex").Contains("Timeline: unreadable time \"yesterday\""));
    }

    // The group hands out a shared timeline model. Deleting the group clears its owner, and the
    // model goes on accepting messages.
    void sharedWithTheGroup()
    {
        auto* group = new QTravexGroup(nullptr, 1, "g", false, false);
        QSharedPointer<QTravexTimelineModel> timeline = group->sharedTimelineModel();
        QCOMPARE(timeline->owner(), group);
        delete group;
        // A holder of the shared reference keeps a working model after the group is gone.
        QCOMPARE(timeline->owner(), nullptr);
        timeline->addMessage(1, "A", "", "2026-03-01T10:00:00Z", "still here", 0);
        QCOMPARE(timeline->rowCount(), 1);
    }
};

TRAVEX_QTEST_MAIN(TestQTravexTimelineModel)
#include "tst_qtravextimelinemodel.moc"
