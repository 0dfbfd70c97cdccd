// The logged-in user as the core knows them, in a cloud whose user ids are wider than 32 bits: the whole
// id wherever a user is named (own workgroups, answers to invitations, authors of timeline messages) and
// the own contact carrying the user's first and last name into the lines sent to others.
#include "corefixture.h"

#include "fakecloudagent.h"
#include "fakecloudcontacts.h"
#include "qtravexcontact.h"
#include "qtravexnotification.h"
#include "qtravextimelineitem.h"
#include "qtravextimelinemodel.h"
#include "timelinemessage.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>
#include <thread>

namespace {

// Above 2^32: a 32-bit cut changes every one of them.
constexpr std::uint64_t kFirstUserId = 5000000000ull;

std::string pageOf(std::uint64_t userId, const QString& name, const QString& msg)
{
    TimelineMessage message;
    message.userId = userId;
    message.name = name;
    message.time = QStringLiteral("2026-12-12T10:00:00Z");
    message.msg = msg;
    bool ok = false;
    boost::property_tree::ptree list, entry;
    entry.put("", message.toJson(ok));
    list.push_back({"", entry});
    std::ostringstream out;
    boost::property_tree::write_json(out, list);
    return out.str();
}

}  // namespace

class TestQTravexSystemOwnUser : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    std::unique_ptr<FakeCloudContacts> events;
    std::unique_ptr<PeerServerController> psc;
    std::unique_ptr<QTravexSystem> system;
    std::uint64_t carolId = 0;
    std::uint64_t daveId = 0;

    QTravexGroup* group(std::uint64_t id) const { return system->getGroupModel()->getGroup(id); }
    QTravexContactModel* contacts() const { return system->getContactModel(); }
    bool waitFor(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 10000); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start(kFirstUserId));
        QCOMPARE(fx.adaId, kFirstUserId);
        events.reset(new FakeCloudContacts(*fx.userData, *fx.router));
        carolId = fx.cloud.AddUser("carol@example.com", "carol-pw", "Carol", "Cole");
        daveId = fx.cloud.AddUser("dave@example.com", "dave-pw", "Dave", "Dunn");
        psc = CoreFixture::newPeerServer();
        system.reset(new QTravexSystem(nullptr, CoreFixture::options(psc.get())));
        QVERIFY(CoreFixture::login(*system));
        const std::string own = system->getSession()->deviceHash().toStdString();
        QVERIFY(waitFor([&] { return fx.router->IsOnline(own); }));
    }

    void cleanupTestCase()
    {
        system.reset();
        psc.reset();
        events.reset();
    }

    // The screens read the id through its property, the core through ownUserId: both whole. The user's
    // own workgroups are theirs to manage.
    void theUserAndTheirGroupsAreKnownByTheWholeId()
    {
        QCOMPARE(system->ownUserId(), qulonglong(fx.adaId));
        QCOMPARE(system->getSession()->user()->property("userId").toULongLong(), qulonglong(fx.adaId));
        for (std::uint64_t id : {fx.teamId, fx.labId}) {
            QVERIFY(group(id));
            QVERIFY(group(id)->isMyGroup());
            QVERIFY(group(id)->canEdit());
        }
        QVERIFY(contacts()->getContact(fx.adaId));
    }

    // Carol invites Ada; the notification's answer names Carol by the id the screen reads from it.
    void aContactInvitationIsAnsweredWithTheWholeId()
    {
        auto carol = std::make_unique<FakeCloudAgent>(fx.cloud, carolId, fx.userData->Host(), fx.userData->PortText());
        QCOMPARE(carol->InviteContact(CoreFixture::kLogin), 0);
        QTravexNotificationModel* notes = system->getNotificationModel();
        QVERIFY(waitFor([&] { return notes->notificationCount() > 0 && notes->notificationAt(0)->type() == 4; }));
        const QVariant contactId = notes->notificationAt(0)->property("contactId");
        QCOMPARE(contactId.toULongLong(), qulonglong(carolId));
        system->qmlContactInvitation(contactId.toULongLong(), true);
        QVERIFY(waitFor([&] {
            const auto contact = fx.cloud.Contact(fx.adaId, carolId);
            return contact && contact->statusId == 2;
        }));
    }

    // The service's answer to Ada's own invitation names Dave: he is listed under his id, invited.
    void anInvitationReplyNamesTheInviteeByTheWholeId()
    {
        system->qmlSendInvitation(QStringLiteral("dave@example.com"), QString(), 0);
        QVERIFY(waitFor([&] { return contacts()->getContact(daveId) != nullptr; }));
        QTravexContact* dave = contacts()->getContact(daveId);
        QVERIFY(dave->isMyContact());
        QVERIFY(dave->isInvite());
        QCOMPARE(dave->displayName(), QStringLiteral("Dave Dunn"));
    }

    // A message of Bob's shows him as the contact he is, with his whole id on the item.
    void theAuthorOfAReceivedMessageIsKnown()
    {
        QTravexTimelineModel* timeline = group(fx.teamId)->timelineModel();
        const int rows = timeline->rowCount();
        const std::string page = pageOf(fx.bobId, QStringLiteral("Team"), QStringLiteral("hello"));
        std::thread([&] { system->OnGetTimeLine(fx.teamId, 0, std::vector<unsigned char>(page.begin(), page.end())); })
            .join();
        QTRY_COMPARE(timeline->rowCount(), rows + 1);
        QTravexTimelineItem* item = timeline->itemAt(rows);
        QCOMPARE(item->userDisplayName(), QStringLiteral("Bob Baker"));
        QCOMPARE(item->property("userId").toULongLong(), qulonglong(fx.bobId));
    }

    // The own contact is "Ada Lovelace", so the line a drop sends to the other members names her without a
    // leading blank, as the one shown here does.
    void theOwnContactCarriesTheUsersName()
    {
        QTravexContact* own = contacts()->getContact(fx.adaId);
        QVERIFY(own);
        QCOMPARE(own->displayName(), QStringLiteral("Ada Lovelace"));

        const QString sources = QString::fromStdString(testenv::root()) + QStringLiteral("/sources/");
        QVERIFY(QDir().mkpath(sources));
        QVERIFY(CoreFixture::writeText(sources + "note.txt", "note"));
        // The workgroup's folder reaches the file model through the index's own road; a drop before it is there
        // has no folder to go to.
        QVERIFY(waitFor([&] { return system->getFileModel()->folderAt(travexFolderPath() + "Team/") != nullptr; }));
        system->getGroupModel()->selectGroup(group(fx.teamId), false);
        system->getFileModel()->onOpenGroupLocation(travexFolderPath() + "Team/");
        QVERIFY(system->getFileModel()->currentItem());
        const size_t before = fx.control->Messages("settimeline").size();
        system->qmlAddFiles({QUrl::fromLocalFile(sources + "note.txt")});

        const std::string line = "<b>Ada Lovelace<\\/b> added file \\\"note.txt\\\".";
        QVERIFY(waitFor([&] {
            const auto sent = fx.control->Messages("settimeline");
            for (size_t i = before; i < sent.size(); ++i) {
                if (std::string(sent[i].payload.begin(), sent[i].payload.end()).find(line) != std::string::npos)
                    return true;
            }
            return false;
        }));
        QTravexTimelineModel* timeline = group(fx.teamId)->timelineModel();
        QCOMPARE(timeline->itemAt(timeline->rowCount() - 1)->msg(),
                 QStringLiteral("<b>Ada Lovelace</b> added file \"note.txt\"."));
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystemOwnUser)
#include "tst_qtravexsystemownuser.moc"
