// Contacts and devices through the core against the fake cloud in this process: invitations both ways,
// accepted, declined and removed, with the contact list and the notifications checked; devices renamed
// and removed, down to the removal of this installation.
#include "corefixture.h"

#include "fakecloudagent.h"
#include "fakecloudcontacts.h"
#include "logcapture.h"
#include "qtravexcontact.h"
#include "qtravexdevice.h"
#include "qtravexnotification.h"
#include "travexsettings.h"

#include <QSettings>

class TestQTravexSystemContacts : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    std::unique_ptr<FakeCloudContacts> events;
    std::unique_ptr<PeerServerController> psc;
    std::unique_ptr<QTravexSystem> system;
    std::uint64_t carolId = 0;
    std::uint64_t daveId = 0;
    std::string laptopHash;
    int quits = 0;

    std::unique_ptr<FakeCloudAgent> agent(std::uint64_t userId)
    {
        return std::unique_ptr<FakeCloudAgent>(
            new FakeCloudAgent(fx.cloud, userId, fx.userData->Host(), fx.userData->PortText()));
    }

    QTravexContactModel* contacts() const { return system->getContactModel(); }
    QTravexNotificationModel* notifications() const { return system->getNotificationModel(); }

    bool isContactRow(std::uint64_t id) const
    {
        QTravexContact* contact = contacts()->getContact(id);
        return contact && contacts()->rows().contains(contact);
    }

    // The newest notification as "type:text".
    QString lastNotification() const
    {
        if (notifications()->notificationCount() == 0)
            return QString();
        QTravexNotification* n = notifications()->notificationAt(0);
        return QStringLiteral("%1:%2").arg(n->property("type").toInt()).arg(n->property("msg").toString());
    }

    bool waitFor(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 10000); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        events.reset(new FakeCloudContacts(*fx.userData, *fx.router));
        carolId = fx.cloud.AddUser("carol@example.com", "carol-pw", "Carol", "Cole");
        daveId = fx.cloud.AddUser("dave@example.com", "dave-pw", "Dave", "<i>Dunn</i>");
        laptopHash = fx.cloud.AddDevice(fx.adaId, "Laptop", 1, 100);
        psc = CoreFixture::newPeerServer();
        QTravexSystem::Options options = CoreFixture::options(psc.get());
        options.quitApplication = [this] { ++quits; };
        system.reset(new QTravexSystem(nullptr, options));
        QVERIFY(CoreFixture::login(*system));
        // Events reach only devices that are connected to the control server.
        const std::string own = system->getSession()->deviceHash().toStdString();
        QVERIFY(waitFor([&] { return fx.router->IsOnline(own); }));
    }

    void cleanupTestCase()
    {
        system.reset();
        psc.reset();
        events.reset();
    }

    // Carol invites Ada, Ada accepts; Ada invites Dave, Dave declines; Carol removes Ada; Ada removes Bob.
    void invitationsAcceptedDeclinedRemoved()
    {
        auto carol = agent(carolId);
        auto dave = agent(daveId);

        QCOMPARE(carol->InviteContact(CoreFixture::kLogin), 0);
        QVERIFY(waitFor([&] { return isContactRow(carolId); }));
        QTravexContact* c = contacts()->getContact(carolId);
        QVERIFY(c->isInvite());
        QCOMPARE(lastNotification(), QStringLiteral("4:<b>Carol Cole</b> invite you to contact!"));
        QTravexNotification* invite = notifications()->notificationAt(0);
        QVERIFY(invite->needAnswer() && !invite->answer());

        // Accepted by another road than the notification's buttons: they ask no more.
        system->qmlContactInvitation(carolId, true);
        QVERIFY(waitFor([&] { return !c->isInvite(); }));
        QVERIFY(invite->answer());
        QCOMPARE(fx.cloud.Contact(fx.adaId, carolId)->statusId, 2);
        QVERIFY(isContactRow(carolId));
        // The user accepted it herself: nothing to tell her.
        QCOMPARE(lastNotification(), QStringLiteral("4:<b>Carol Cole</b> invite you to contact!"));

        // Ada's invitation: the reply makes Dave an invited contact; his refusal reaches Ada as an event.
        system->qmlSendInvitation(QStringLiteral("dave@example.com"), QString(), 0);
        QVERIFY(waitFor([&] { return isContactRow(daveId); }));
        QVERIFY(contacts()->getContact(daveId)->isInvite());
        QCOMPARE(dave->AnswerContact(fx.adaId, 0), 0);
        QVERIFY(waitFor([&] { return !isContactRow(daveId); }));
        // A name from the server cannot bring markup of its own.
        QCOMPARE(lastNotification(), QStringLiteral("1:<b>Dave &lt;i&gt;Dunn&lt;/i&gt;</b> decline your invitation !"));

        QCOMPARE(carol->AnswerContact(fx.adaId, 0), 0);
        QVERIFY(waitFor([&] { return !isContactRow(carolId); }));
        QCOMPARE(lastNotification(), QStringLiteral("1:<b>Carol Cole</b> remove you from contacts!"));

        // Dave, known from before but no longer listed, invites Ada: listed again as an invitation; the
        // client only tells of invitations from users it did not know.
        const int beforeDave = notifications()->notificationCount();
        QVERIFY(contacts()->getContact(daveId) && !isContactRow(daveId));
        QCOMPARE(dave->InviteContact(CoreFixture::kLogin), 0);
        QVERIFY(waitFor([&] { return isContactRow(daveId); }));
        QVERIFY(contacts()->getContact(daveId)->isInvite());
        QCOMPARE(notifications()->notificationCount(), beforeDave);
        QCOMPARE(dave->AnswerContact(fx.adaId, 0), 0);
        QVERIFY(waitFor([&] { return !isContactRow(daveId); }));

        const int before = notifications()->notificationCount();
        QVERIFY(isContactRow(fx.bobId));
        system->qmlRemoveContact(fx.bobId);
        QVERIFY(waitFor([&] { return !isContactRow(fx.bobId); }));
        QVERIFY(!fx.cloud.Contact(fx.adaId, fx.bobId));
        QCOMPARE(notifications()->notificationCount(), before);
    }

    // Contact events name users by 64-bit ids, as the contact list does; an id that cannot be read is no user.
    void contactEventsTakeWideIdsAndRefuseUnreadableOnes()
    {
        const qulonglong wide = 4294967301ULL;  // 2^32 + 5
        system->UserContactChanged({{"statusId", "1"}, {"userId", QString::number(wide)}, {"firstName", "Wide"},
                                    {"lastName", "Id"}, {"avatarLink", ""}});
        QVERIFY(isContactRow(wide));
        QVERIFY(!contacts()->getContact(5));
        system->UserContactChanged({{"statusId", "0"}, {"userId", QString::number(wide)}});
        QVERIFY(!isContactRow(wide));

        LogCapture& errors = LogCapture::Of("travex");
        errors.Clear();
        for (const QString& bad : {QStringLiteral("x"), QStringLiteral("-3"), QString()})
            system->UserContactChanged({{"statusId", "1"}, {"userId", bad}, {"firstName", "Nobody"}});
        QVERIFY(!contacts()->getContact(0));
        QVERIFY(errors.Contains("UserContactChanged: no readable userId, event ignored"));
    }

    // An invitation its sender takes back leaves no Accept and Decline behind.
    void anInvitationTakenBackAsksNoMore()
    {
        const std::uint64_t gilId = fx.cloud.AddUser("gil@example.com", "gil-pw", "Gil", "Grant");
        auto gil = agent(gilId);
        QCOMPARE(gil->InviteContact(CoreFixture::kLogin), 0);
        QVERIFY(waitFor([&] { return isContactRow(gilId); }));
        QCOMPARE(lastNotification(), QStringLiteral("4:<b>Gil Grant</b> invite you to contact!"));
        QTravexNotification* gilInvite = notifications()->notificationAt(0);
        QVERIFY(gilInvite->needAnswer() && !gilInvite->answer());
        QCOMPARE(gil->AnswerContact(fx.adaId, 0), 0);
        QVERIFY(waitFor([&] { return !isContactRow(gilId); }));
        QVERIFY(gilInvite->answer());
    }

    // Ada invites Carol again, this time to the workgroup Lab too; Carol accepts the contact.
    void invitationWithAWorkgroupListsTheMemberOnce()
    {
        auto carol = agent(carolId);
        QTravexGroup* lab = system->getGroupModel()->getGroup(fx.labId);
        QVERIFY(lab);
        QSignalSpy replies(system->getSession(), &QTravexSession::sendInvitation);
        system->qmlSendInvitation(QStringLiteral("carol@example.com"), QString(), fx.labId);
        QVERIFY(waitFor([&] { return replies.count() == 1; }));
        QVERIFY(waitFor([&] { return isContactRow(carolId); }));
        QTravexContact* c = contacts()->getContact(carolId);
        QVERIFY(c->isInvite());
        QVERIFY(lab->contactList().contains(c));
        QCOMPARE(c->groups().value(fx.labId, true), false);  // invited, not yet a member
        // The same answer a second time (a repeated reply) lists her once.
        system->onSendInvitation(replies.first().first().toMap());
        QCOMPARE(lab->contactList().count(c), 1);

        QCOMPARE(carol->AnswerContact(fx.adaId, 2), 0);
        QVERIFY(waitFor([&] { return !c->isInvite(); }));
        QCOMPARE(lastNotification(), QStringLiteral("1:<b>Carol Cole</b> accepted your invitation to contacts!"));
    }

    void groupMemberRequests()
    {
        QTravexGroup* team = system->getGroupModel()->getGroup(fx.teamId);
        QTravexContact* carol = contacts()->getContact(carolId);
        QVERIFY(team && carol);
        team->addContact(carol);
        fx.userData->ClearRequests();

        QCOMPARE(system->qmlAddUserToGroup(987654, daveId), true);  // unknown group
        QCOMPARE(system->qmlAddUserToGroup(fx.teamId, carolId), false);  // already a member
        QCOMPARE(system->qmlAddUserToGroup(fx.teamId, daveId), false);
        system->qmlRemoveUserFromGroup(fx.teamId, carolId);
        // Answers to a workgroup invitation name the user's own id.
        system->qmlGroupInvitation(fx.labId, true);
        system->qmlGroupInvitation(fx.labId, false);
        QVERIFY(waitFor([&] { return fx.userData->Requests().size() == 4; }));
        QStringList sent;
        for (const FakeUserDataRequest& r : fx.userData->Requests())
            sent << QString::fromStdString(r.command + " " + r.payload).remove(QLatin1Char(' '), Qt::CaseSensitive);
        sent.sort();
        const QString team_ = QString::number(fx.teamId);
        const QString lab_ = QString::number(fx.labId);
        const QString form = QStringLiteral("setusergroup{\"groupId\":\"%1\",\"userId\":\"%2\",\"statusId\":\"%3\"}");
        QStringList expected{form.arg(team_).arg(carolId).arg(0), form.arg(team_).arg(daveId).arg(1),
                             form.arg(lab_).arg(fx.adaId).arg(2), form.arg(lab_).arg(fx.adaId).arg(0)};
        expected.sort();
        QCOMPARE(sent, expected);

        QSignalSpy changed(system->getGroupModel(), &QTravexGroupModel::changeGroupSignal);
        system->qmlOpenGroup(987654);
        QCOMPARE(changed.count(), 0);
        system->qmlOpenGroupFromSearch(fx.teamId);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(system->getGroupModel()->currentGroup(), team);
    }

    void devicesRenamedAndRemoved()
    {
        LogCapture& travexLog = LogCapture::Of("travex");
        QTravexDevicesModel* devices = system->getDevicesModel();
        const QString laptop = QString::fromStdString(laptopHash);
        QVERIFY(devices->getById(laptop));

        system->qmlSetDeviceName(QStringLiteral("Desk"), laptop);
        QVERIFY(waitFor([&] { return devices->getById(laptop)->displayName() == QLatin1String("Desk"); }));
        QVERIFY(waitFor([&] { return travexLog.Contains("Device Name changed: \"Laptop\" ->\"Desk\""); }));
        QCOMPARE(fx.cloud.Device(laptopHash)->deviceName, std::string("Desk"));

        const QString own = system->getSession()->deviceHash();
        system->qmlSetActiveDeviceName(QStringLiteral("Workstation"));
        QVERIFY(waitFor([&] { return devices->getById(own)->displayName() == QLatin1String("Workstation"); }));

        // A map about a device the account does not list changes nothing.
        const int count = devices->itemsCount();
        emit system->deviceChanged({{"deviceHash", "nosuchdevice"}, {"deviceName", "X"}, {"isActive", "false"}});
        emit system->deviceChanged({{"deviceHash", laptop}, {"deviceName", "Nameless"}});  // no isActive
        QTest::qWait(50);
        QCOMPARE(devices->itemsCount(), count);
        QCOMPARE(devices->getById(laptop)->displayName(), QStringLiteral("Desk"));

        // A file the laptop offers goes with it.
        QVariantMap map{{"name", "plan.txt"}, {"isDir", false}, {"modifiedTime", "2026-12-01T10:00:00"},
                        {"remotePath", "/x/Team/plan.txt"}, {"size", "5"}, {"checksum", ""}, {"groupName", "Team"},
                        {"path", travexFolderPath() + "Team/"}, {"isLocal", false}, {"owner", laptop},
                        {"ownerName", "Desk"}};
        system->getFileModel()->onSendFile(map);
        const QString planPath = travexFolderPath() + "Team/plan.txt";
        QVERIFY(system->getFileModel()->findFile(planPath));

        system->qmlRemoveDevice(laptop);
        QVERIFY(waitFor([&] { return !devices->getById(laptop); }));
        QVERIFY(!system->getFileModel()->findFile(planPath));
        QVERIFY(travexLog.Contains("Device removed! hash: " + laptopHash));
        QCOMPARE(devices->itemsCount(), count - 1);
        QCOMPARE(quits, 0);
    }

    // Last: it ends this installation's membership of the account.
    void removingThisInstallationClearsTheSettingsAndQuits()
    {
        QDir().mkpath(travexFolderPath() + "Team");
        QVERIFY(CoreFixture::writeText(travexFolderPath() + "Team/keep.txt", "keep"));
        const QString own = system->getSession()->deviceHash();
        QVERIFY(!QSettings().value(kSettingsDeviceHash).toString().isEmpty());
        system->qmlRemoveDevice(own);
        QVERIFY(waitFor([&] { return quits == 1; }));
        QVERIFY(QSettings().allKeys().isEmpty());
        QVERIFY(QFile::exists(travexFolderPath() + "Team/keep.txt"));
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystemContacts)
#include "tst_qtravexsystemcontacts.moc"
