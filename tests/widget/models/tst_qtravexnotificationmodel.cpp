// The notification list: unread counting and the badge, and what each type copies from its object.
#include "logcapture.h"
#include "modeltesting.h"
#include "qtravexcontact.h"
#include "qtravexdevice.h"
#include "qtravexfile.h"
#include "qtravexgroup.h"
#include "qtravexnotification.h"
#include "qtravexnotificationmodel.h"
#include "testenv.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

class TestQTravexNotificationModel : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all cases. It starts capturing the "travex" log, so answers() can later
    // find the model's message about a missing row.
    void initTestCase()
    {
        testenv::useLogDir();
        LogCapture::Of("travex");
    }

    // Three type-0 notifications each raise the unread count and emit the unread and badge
    // signals. Each goes to the tray with an empty first argument and its text, and the newest
    // takes row 0. The third passes its null object explicitly.
    void unreadCountingAndTheBadge()
    {
        QTravexNotificationModel model;
        ModelTester tester(&model);
        QSignalSpy unread(&model, &QTravexNotificationModel::unReadNotificationsChanged);
        QSignalSpy badge(&model, &QTravexNotificationModel::travexNotificationChanged);
        QSignalSpy tray(&model, &QTravexNotificationModel::emitToTray);
        QSignalSpy count(&model, &QTravexNotificationModel::notificationCountChanged);

        model.reciveNotification(0, "one");
        model.reciveNotification(0, "two");
        model.reciveNotification(0, "three", nullptr);
        QCOMPARE(model.unReadNotifications(), 3);
        QCOMPARE(unread.count(), 3);
        QCOMPARE(badge.count(), 3);
        QCOMPARE(badge.last(), QVariantList({2, 1}));
        QCOMPARE(model.notificationAt(0)->msg(), QStringLiteral("three"));
        QCOMPARE(tray.last(), QVariantList({QString(), QStringLiteral("three")}));
        QCOMPARE(count.last().at(0).toInt(), 3);

        // Resetting zeroes the count, sends the badge (2, -1) and leaves counting off. The next
        // notification still adds a row and reaches the tray, giving four of each, but it neither
        // counts nor signals.
        model.resetUnReadNotifications();
        QCOMPARE(model.unReadNotifications(), 0);
        QCOMPARE(badge.last(), QVariantList({2, -1}));
        unread.clear();
        badge.clear();
        model.reciveNotification(0, "while reading");
        QCOMPARE(model.unReadNotifications(), 0);
        QCOMPARE(unread.count(), 0);
        QCOMPARE(badge.count(), 0);
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(tray.count(), 4);

        model.resetUnReadNotifications();  // already 0: no change signal
        QCOMPARE(unread.count(), 0);
        // Counting resumes only after it is enabled again; the next notification raises the count
        // to 1.
        model.setUnReadEnabled(true);
        model.reciveNotification(0, "after");
        QCOMPARE(model.unReadNotifications(), 1);

        // The change signal carries the value passed in, 42. The getter still reports the five
        // rows held.
        model.setNotificationCount(42);
        QCOMPARE(count.last().at(0).toInt(), 42);
        QCOMPARE(model.notificationCount(), 5);
    }

    // The list keeps the newest rows; every notification is still counted and sent to the tray.
    void theListKeepsTheNewestRows()
    {
        QTravexNotificationModel model;
        ModelTester tester(&model);
        QSignalSpy tray(&model, &QTravexNotificationModel::emitToTray);
        // With kMaxRows + 5 notifications named "1" to total, the five oldest, "1" to "5", are
        // dropped. Row 0 holds total and the last row holds "6".
        const int total = QTravexNotificationModel::kMaxRows + 5;
        // Watches the first notification so the test can see that a pruned row is deleted, not
        // just detached.
        QPointer<QTravexNotification> first;
        for (int i = 1; i <= total; ++i) {
            model.reciveNotification(0, QString::number(i));
            if (i == 1)
                first = model.notificationAt(0);
        }
        QCOMPARE(model.rowCount(), QTravexNotificationModel::kMaxRows);
        QCOMPARE(model.notificationCount(), QTravexNotificationModel::kMaxRows);
        QCOMPARE(model.notificationAt(0)->msg(), QString::number(total));
        QCOMPARE(model.notificationAt(model.rowCount() - 1)->msg(), QStringLiteral("6"));
        QVERIFY(first.isNull());  // dropped rows are deleted
        // Unread counting and the tray see every notification, not only the rows the cap leaves.
        QCOMPARE(model.unReadNotifications(), total);
        QCOMPARE(tray.count(), total);
    }

    // An invitation is answered only in the list: while it waits it is never pruned and does not count
    // against the cap; once answered it counts like any other row.
    void rowsWaitingForAnAnswerAreKept()
    {
        QTravexNotificationModel model;
        ModelTester tester(&model);
        QTravexContact contact(3, "C", "D", "", true, true);
        QTravexGroup group(nullptr, 11, "grp", false, false);
        // Type 4 with a contact needs an answer, as answers() shows. Type 2 sent through
        // reciveNotificationToAnswer waits as well.
        model.reciveNotification(4, "contact invitation", &contact);
        QPointer<QTravexNotification> contactInvitation = model.notificationAt(0);
        model.reciveNotificationToAnswer(2, "group invitation", &group);
        QPointer<QTravexNotification> groupInvitation = model.notificationAt(0);
        model.reciveNotification(4, "answered invitation", &contact);
        QPointer<QTravexNotification> answered = model.notificationAt(0);
        // Answering row 0, the newest notification, makes it an ordinary row that the cap may
        // prune.
        model.setAnswer(0);

        const int total = QTravexNotificationModel::kMaxRows + 5;
        for (int i = 1; i <= total; ++i)
            model.reciveNotification(0, QString::number(i));
        // The kMaxRows + 5 plain rows plus the answered one are cut to the kMaxRows newest, "6" to
        // total. The two waiting rows stay below them, newest first, so the group invitation comes
        // before the contact invitation.
        QCOMPARE(model.rowCount(), QTravexNotificationModel::kMaxRows + 2);
        QVERIFY(answered.isNull());
        QCOMPARE(model.notificationAt(QTravexNotificationModel::kMaxRows - 1)->msg(), QStringLiteral("6"));
        QCOMPARE(model.notificationAt(QTravexNotificationModel::kMaxRows), groupInvitation.data());
        QCOMPARE(model.notificationAt(QTravexNotificationModel::kMaxRows + 1), contactInvitation.data());

        // Answering the contact invitation turns it into an ordinary row, the oldest. The next
        // notification then prunes it together with "6", leaving kMaxRows ordinary rows ending at
        // "7" and the group invitation below them.
        model.setAnswer(QTravexNotificationModel::kMaxRows + 1);
        model.reciveNotification(0, "next");
        QCOMPARE(model.rowCount(), QTravexNotificationModel::kMaxRows + 1);
        QVERIFY(contactInvitation.isNull());
        QCOMPARE(model.notificationAt(QTravexNotificationModel::kMaxRows - 1)->msg(), QStringLiteral("7"));
        QCOMPARE(model.notificationAt(QTravexNotificationModel::kMaxRows), groupInvitation.data());
    }

    // Others send invitations: the rows waiting for an answer have a cap of their own, and the oldest go.
    void waitingRowsHaveACapOfTheirOwn()
    {
        QTravexNotificationModel model;
        QTravexGroup group(nullptr, 11, "grp", false, false);
        // Five more invitations than kMaxWaitingRows: the five oldest are dropped, so row 0 is
        // total and the last row is "6".
        const int total = QTravexNotificationModel::kMaxWaitingRows + 5;
        for (int i = 1; i <= total; ++i)
            model.reciveNotificationToAnswer(2, QString::number(i), &group);
        QCOMPARE(model.rowCount(), QTravexNotificationModel::kMaxWaitingRows);
        QCOMPARE(model.notificationAt(0)->msg(), QString::number(total));
        QCOMPARE(model.notificationAt(model.rowCount() - 1)->msg(), QStringLiteral("6"));
    }

    // A type-4 contact notification starts needing an answer and unanswered, and setAnswer(0)
    // marks it answered. Rows -1 and 1 do not exist on a one-row model; row 1 is reported in the
    // log.
    void answers()
    {
        QTravexNotificationModel model;
        QTravexContact contact(3, "C", "D", "", true, true);
        model.reciveNotification(4, "invite", &contact);
        QVERIFY(model.notificationAt(0)->needAnswer());
        QVERIFY(!model.notificationAt(0)->answer());
        model.setAnswer(0);
        QVERIFY(model.notificationAt(0)->answer());
        model.setAnswer(-1);
        model.setAnswer(1);
        QVERIFY(LogCapture::Of("travex").Contains("QTravexNotificationModel: no row 1"));
    }

    void fieldsByType()
    {
        // These ids are wider than 32 bits, so comparing them whole shows the ids are not cut
        // short.
        QTravexContact contact(0x100000007ULL, "Ann", "B", "ann.png", true, false);
        QTravexContact owner(9, "Own", "Er", "own.png", true, false);
        QTravexGroup group(nullptr, 0x20000000BULL, "grp", false, false);
        QTravexGroup ownerless(nullptr, 12, "solo", false, false);
        group.setOwnerData(&owner);
        QTravexDevice device("dev-hash", "laptop", 1, 100);
        QTravexFile file;
        file.setName("report.pdf");
        // The one-character string U+FFFF that deviceId() returns when a notification carries no
        // device.
        const QString noDevice(QChar(0xFFFF));

        // Type 0 copies no contact, group or device from its object and needs no answer, yet it
        // still has a time text.
        QTravexNotification plain(0, "info", &contact);
        QCOMPARE(plain.contactId(), qlonglong(-1));
        QCOMPARE(plain.groupId(), qlonglong(-1));
        QVERIFY(!plain.needAnswer());
        QCOMPARE(plain.deviceId(), noDevice);
        QVERIFY(!plain.timeText().isEmpty());

        QTravexNotification aboutContact(1, "m", &contact);
        // Whole ids: the answer to a notification names the contact or group by them.
        QCOMPARE(aboutContact.contactId(), qlonglong(0x100000007LL));
        QCOMPARE(aboutContact.contactName(), QStringLiteral("Ann B"));
        QCOMPARE(aboutContact.contactAvatar(), QStringLiteral("ann.png"));

        // A type that expects a contact, given a device, copies nothing: id -1 and an empty name.
        QTravexNotification wrongObject(1, "m", &device);
        QCOMPARE(wrongObject.contactId(), qlonglong(-1));
        QVERIFY(wrongObject.contactName().isEmpty());

        // Type 2 takes the group's id and name, and it takes the group owner's id and full name as
        // its contact fields. A group without an owner leaves the contact id at -1 and the name
        // empty.
        QTravexNotification invitation(2, "m", &group);
        QCOMPARE(invitation.groupId(), qlonglong(0x20000000BLL));
        QCOMPARE(invitation.groupName(), QStringLiteral("grp"));
        QCOMPARE(invitation.contactId(), qlonglong(9));
        QCOMPARE(invitation.contactName(), QStringLiteral("Own Er"));
        QTravexNotification noOwner(2, "m", &ownerless);
        QCOMPARE(noOwner.groupId(), qlonglong(12));
        QCOMPARE(noOwner.contactId(), qlonglong(-1));
        QVERIFY(noOwner.contactName().isEmpty());

        QTravexNotification contactInvite(4, "m", &contact);
        QVERIFY(contactInvite.needAnswer());
        QCOMPARE(contactInvite.contactName(), QStringLiteral("Ann B"));

        // Type 5 takes the device hash as its device id and the device name as its contact name,
        // with a fixed computer icon. With no object the id stays the no-device marker.
        QTravexNotification aboutDevice(5, "m", &device);
        QCOMPARE(aboutDevice.deviceId(), QStringLiteral("dev-hash"));
        QCOMPARE(aboutDevice.contactName(), QStringLiteral("laptop"));
        QCOMPARE(aboutDevice.contactAvatar(), QStringLiteral("../../images/computer.png"));
        QTravexNotification deviceless(5, "m", nullptr);
        QCOMPARE(deviceless.deviceId(), noDevice);
        QVERIFY(deviceless.contactName().isEmpty());

        // Type 6 shows the file name with a fixed file icon.
        QTravexNotification aboutFile(6, "m", &file);
        QCOMPARE(aboutFile.contactName(), QStringLiteral("report.pdf"));
        QCOMPARE(aboutFile.contactAvatar(), QStringLiteral("../../images/file_3.png"));

        // Type 3 copies nothing from the contact it is given but keeps its type.
        QTravexNotification other(3, "m", &contact);
        QCOMPARE(other.contactId(), qlonglong(-1));
        QCOMPARE(other.type(), 3);
    }
};

TRAVEX_QTEST_MAIN(TestQTravexNotificationModel)
#include "tst_qtravexnotificationmodel.moc"
