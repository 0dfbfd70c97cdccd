// Workgroups and memberships through the core against the fake cloud in this process: the log-in list with
// stale folders, the server's group and membership events, the replies to this client's own requests,
// hostile and shared names, and invitations that are accepted.
#include "corefixture.h"

#include "fakecloudagent.h"
#include "qtravexcontact.h"
#include "qtravexnotification.h"
#include "qtravextimelineitem.h"
#include "qtravextimelinemodel.h"

#include <QSettings>
#include <QStandardPaths>

class TestQTravexSystemGroups : public QObject
{
    Q_OBJECT

    CoreFixture fx;

    static QString root() { return travexFolderPath(); }

    static QTravexSystem::Options options(PeerServerController* psc)
    {
        QTravexSystem::Options o = CoreFixture::options(psc);
        o.groupAddPauseMs = 20;
        return o;
    }

    static QVariantMap groupEvent(int status, qulonglong groupId, qulonglong ownerId, const QString& name)
    {
        return {{"statusId", QString::number(status)},
                {"groupId", QString::number(groupId)},
                {"userId", QString::number(ownerId)},
                {"groupName", name},
                {"userFirstName", "Bob"},
                {"userLastName", "Baker"}};
    }

    static QVariantMap memberEvent(int status, qulonglong groupId, qulonglong ownerId, qulonglong userId,
                                   const QString& name)
    {
        return {{"statusId", QString::number(status)},   {"groupId", QString::number(groupId)},
                {"ownerId", QString::number(ownerId)},   {"userId", QString::number(userId)},
                {"groupName", name},                      {"userFirstName", "Carl"},
                {"userLastName", "Cook"},                 {"userAvatarLink", ""}};
    }

    static bool publicKey(const QString& name) { return QSettings().contains("PublicGroup/" + name); }

    static QString trash() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/"; }

    static QString moved(const QString& name) { return "The files of group \"" + name + "\" were moved to the trash."; }

    std::unique_ptr<FakeCloudAgent> agent(std::uint64_t userId)
    {
        return std::unique_ptr<FakeCloudAgent>(
            new FakeCloudAgent(fx.cloud, userId, fx.userData->Host(), fx.userData->PortText()));
    }

    // The listed notification with that text, or null.
    static QTravexNotification* notification(QTravexSystem& system, const QString& text)
    {
        QTravexNotificationModel* notes = system.getNotificationModel();
        for (int row = 0; row < notes->notificationCount(); ++row) {
            if (notes->notificationAt(row)->msg() == text)
                return notes->notificationAt(row);
        }
        return nullptr;
    }

    // Logged in and connected to the control server, so the cloud's events reach the core.
    static bool loginOnline(CoreFixture& fx, QTravexSystem& system)
    {
        if (!CoreFixture::login(system))
            return false;
        const std::string own = system.getSession()->deviceHash().toStdString();
        return QTest::qWaitFor([&] { return fx.router->IsOnline(own); }, 10000);
    }

    static void writeFile(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    static int count(const QSignalSpy& spy, int type, const QString& text)
    {
        int n = 0;
        for (const QList<QVariant>& args : spy) {
            if (args.at(0).toInt() == type && args.at(1).toString() == text)
                ++n;
        }
        return n;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(fx.start()); }

    // Published names that the account no longer lists lose their settings keys; their folders go only when
    // empty, a folder holding files is kept, and a hostile key touches nothing.
    void logInListKeepsFoldersThatHoldFiles()
    {
        QSettings settings;
        settings.setValue("PublicGroup/Gone", root());
        settings.setValue("Favorites/Gone", true);
        settings.setValue("PublicGroup/Empty", root());
        settings.setValue("PublicGroup/..", root());
        writeFile(root() + "Gone/report.txt", "kept");
        QDir().mkpath(root() + "Empty/sub");
        writeFile(root() + "../outside.txt", "outside");

        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QSignalSpy toRemove(&system, &QTravexSystem::setToRemoveFromLocalData);
        QVERIFY(CoreFixture::login(system));
        QTravexGroupModel* groups = system.getGroupModel();
        QCOMPARE(toRemove.count(), 1);
        QCOMPARE(toRemove.at(0).at(0).toStringList(), QStringList{"Empty"});
        QVERIFY(groups->getGroup(fx.teamId) && groups->getGroup(fx.teamId)->isActive());
        QVERIFY(groups->getGroup(fx.labId));
        QVERIFY(QDir(root() + "Team").exists());
        QVERIFY(publicKey("Team"));

        QVERIFY(!publicKey("Gone") && !publicKey("Empty") && !publicKey(".."));
        QVERIFY(!QSettings().contains("Favorites/Gone"));
        QCOMPARE(testenv::readFile((root() + "Gone/report.txt").toStdString()), std::string("kept"));
        QCOMPARE(testenv::readFile((root() + "../outside.txt").toStdString()), std::string("outside"));
        QDir(root() + "Gone").removeRecursively();
        QDir(root() + "Empty").removeRecursively();
    }

    // A stale folder taken away at log-in (the index there to update) goes to the trash with what it holds,
    // and the user is told.
    void aFolderGoneAtLogInGoesToTheTrash()
    {
        const QString index = root() + ".data/public.json";
        if (!QFileInfo::exists(index)) {
            auto psc = CoreFixture::newPeerServer();
            QTravexSystem first(nullptr, options(psc.get()));
            QVERIFY(CoreFixture::login(first));
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(index); }, 10000));
        }
        QDir(trash()).removeRecursively();
        QSettings().setValue("PublicGroup/Empty", root());
        QVERIFY(QDir().mkpath(root() + "Empty/sub"));

        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QSignalSpy notes(&system, &QTravexSystem::sendNotification);
        QVERIFY(CoreFixture::login(system));
        QVERIFY(QTest::qWaitFor([&] { return count(notes, 0, moved("Empty")) == 1; }, 10000));
        QVERIFY(!QFileInfo::exists(root() + "Empty"));
        QVERIFY(QFileInfo(trash() + "files/Empty/sub").isDir());
        QVERIFY(QFileInfo::exists(trash() + "info/Empty.trashinfo"));
    }

    // A folder published by an earlier session whose name the log-in list now names only as an invitation
    // (the old group gone, a new one of that name not yet accepted) is no workgroup of this user: it is no
    // longer published, and its files stay where they are.
    void anInvitationAtLogInDoesNotKeepAnOldFolderPublished()
    {
        const QString index = root() + ".data/public.json";
        const std::uint64_t cleoId = fx.cloud.AddUser("cleo@example.com", "cleo-pw", "Cleo", "Cole");
        const std::uint64_t docsId = fx.cloud.AddGroup(cleoId, "Docs");
        fx.cloud.SetMembership(docsId, fx.adaId, 1);
        QSettings().setValue("PublicGroup/Docs", root());
        writeFile(root() + "Docs/old-report.txt", "mine");

        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(CoreFixture::login(system));
        QTravexGroup* docs = system.getGroupModel()->getGroup(docsId);
        QVERIFY(docs && !docs->isActive());
        QVERIFY(!publicKey("Docs"));
        QVERIFY(QTest::qWaitFor([&] { return testenv::readFile(index.toStdString()).find("\"Team\"") != std::string::npos; },
                                10000));
        QTest::qWait(200);
        QVERIFY(testenv::readFile(index.toStdString()).find("old-report.txt") == std::string::npos);
        QCOMPARE(testenv::readFile((root() + "Docs/old-report.txt").toStdString()), std::string("mine"));

        fx.cloud.RemoveGroup(docsId);
        QDir(root() + "Docs").removeRecursively();
    }

    // A workgroup that leaves this client, by whichever road (its owner deletes it, or removes this user from
    // it), takes its folder to the trash, whence the files can come back, and the user is told; its row, index
    // entry and settings key go all the same. Where the trash cannot take the folder, the folder stays whole
    // where it is, and the user hears why.
    void aRemovedGroupsFilesGoToTheTrash()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(CoreFixture::login(system));
        QTravexGroupModel* groups = system.getGroupModel();
        struct Case
        {
            const char* what;
            qulonglong id;
            QString name;
            bool ownerDeletes;  // else the owner removes this user
            bool trashUsable;
        };
        const QList<Case> cases = {
            {"owner deletes the group", 910, "Deleted", true, true},
            {"this user removed from it", 911, "Ousted", false, true},
            {"the trash cannot take it", 912, "Stuck", false, false},
        };
        const QString index = root() + ".data/public.json";
        for (const Case& c : cases) {
            QDir(trash()).removeRecursively();
            QFile::remove(QDir::cleanPath(trash()));
            system.onGroupChangedPrivate(groupEvent(2, c.id, fx.bobId, c.name));
            QVERIFY2(QTest::qWaitFor([&] { return testenv::readFile(index.toStdString()).find(
                                                      '"' + c.name.toStdString() + '"') != std::string::npos; },
                                     10000),
                     c.what);
            writeFile(root() + c.name + "/large.bin", QByteArray(100000, 'x'));
            writeFile(root() + c.name + "/sub/note.txt", "note");
            if (!c.trashUsable)
                writeFile(QDir::cleanPath(trash()), "in the way");
            QSignalSpy notes(&system, &QTravexSystem::sendNotification);

            if (c.ownerDeletes)
                system.onGroupChangedPrivate(groupEvent(0, c.id, fx.bobId, c.name));
            else
                system.onUserGroupChangedPrivate(memberEvent(0, c.id, fx.bobId, fx.adaId, c.name));
            QVERIFY2(!groups->getGroup(c.id), c.what);
            QVERIFY2(!system.getFileModel()->folderAt(root() + c.name + "/"), c.what);
            QVERIFY2(!publicKey(c.name), c.what);
            const QString told = c.trashUsable ? moved(c.name)
                                               : "The files of group \"" + c.name +
                                                     "\" were not moved to the trash and stay in its folder: the "
                                                     "trash cannot be used.";
            QVERIFY2(QTest::qWaitFor([&] { return count(notes, 0, told) == 1; }, 10000), c.what);
            QVERIFY2(QTest::qWaitFor([&] { return testenv::readFile(index.toStdString()).find(
                                                      '"' + c.name.toStdString() + '"') == std::string::npos; },
                                     10000),
                     c.what);
            const QString kept = c.trashUsable ? trash() + "files/" + c.name : root() + c.name;
            QCOMPARE(testenv::readFile((kept + "/large.bin").toStdString()), std::string(100000, 'x'));
            QCOMPARE(testenv::readFile((kept + "/sub/note.txt").toStdString()), std::string("note"));
            if (c.trashUsable) {
                QVERIFY2(!QFileInfo::exists(root() + c.name), c.what);
                QVERIFY2(testenv::readFile((trash() + "info/" + c.name + ".trashinfo").toStdString())
                                 .find("Path=" + QFile::encodeName(root() + c.name).toStdString()) != std::string::npos,
                         c.what);
            }
        }
        QFile::remove(QDir::cleanPath(trash()));
        QDir(root() + "Stuck").removeRecursively();
    }

    // A workgroup whose index cannot be published is not only logged: the user is told, once, with the
    // name escaped since it comes from the server.
    void aWorkgroupTooLargeToPublishIsShownToTheUser()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem::Options o = options(psc.get());
        o.maxIndexBytes = 1;
        o.publishIntervalMs = 50;
        QTravexSystem system(nullptr, o);
        QSignalSpy notes(&system, &QTravexSystem::sendNotification);
        QVERIFY(CoreFixture::login(system));
        auto tooLarge = [&] {
            int n = 0;
            for (const QList<QVariant>& args : notes)
                if (args.at(0).toInt() == 0 && args.at(1).toString().contains("Team") &&
                    args.at(1).toString().contains("too large to publish"))
                    ++n;
            return n;
        };
        QVERIFY(QTest::qWaitFor([&] { return tooLarge() > 0; }, 10000));
        QTest::qWait(300);
        QCOMPARE(tooLarge(), 1);
    }

    // "groupchanged": a new group gets its item, folder, folder row and settings key once; a deletion by its
    // owner tells the user with the owner's name and takes all of it away; an unknown status changes nothing.
    void groupChangedAddsOnceAndRemoves()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(CoreFixture::login(system));
        QTravexGroupModel* groups = system.getGroupModel();
        QSignalSpy notes(&system, &QTravexSystem::sendNotification);
        const int before = groups->allGroups().size();

        system.onGroupChangedPrivate(groupEvent(2, 900, fx.bobId, "Fresh"));
        system.onGroupChangedPrivate(groupEvent(1, 900, fx.bobId, "Fresh"));
        QCOMPARE(groups->allGroups().size(), before + 1);
        QTravexGroup* fresh = groups->getGroup(900);
        QVERIFY(fresh && fresh->isActive() && !fresh->isMyGroup());
        QVERIFY(fresh->ownerData() && fresh->ownerData()->id() == fx.bobId);
        QVERIFY(QDir(root() + "Fresh").exists());
        QVERIFY(publicKey("Fresh"));
        QVERIFY(system.getFileModel()->folderAt(root() + "Fresh/"));

        system.onGroupChangedPrivate(groupEvent(7, 901, fx.bobId, "Other"));
        QCOMPARE(groups->allGroups().size(), before + 1);
        // A known id under another name (renamed on the server) keeps the item and folder it has.
        system.onGroupChangedPrivate(groupEvent(2, fx.teamId, fx.adaId, "Renamed"));
        QCOMPARE(groups->getGroup(fx.teamId)->displayName(), QString("Team"));
        QVERIFY(!QDir(root() + "Renamed").exists());
        QCOMPARE(groups->allGroups().size(), before + 1);

        fresh->setNotificationsCount(3);
        QSignalSpy badge(&system, &QTravexSystem::travexNotificationChanged);
        system.onGroupChangedPrivate(groupEvent(0, 900, fx.bobId, "Fresh"));
        QVERIFY(!groups->getGroup(900));
        QCOMPARE(count(notes, 1, "<b>Bob Baker</b> removed group: Fresh"), 1);
        QList<int> workgroupBadge;
        for (const QList<QVariant>& args : badge)
            if (args.at(0).toInt() == 1)
                workgroupBadge << args.at(1).toInt();
        QCOMPARE(workgroupBadge, QList<int>{-3});
        QVERIFY(!publicKey("Fresh"));
        QVERIFY(!system.getFileModel()->folderAt(root() + "Fresh/"));
        QVERIFY(QTest::qWaitFor([] { return !QDir(root() + "Fresh").exists(); }, 10000));
    }

    // Deleting a group or leaving it from this device takes its unread messages off the badge as well.
    void removingAGroupFromThisDeviceLowersTheBadge_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted by its owner here") << true;
        QTest::newRow("left from here") << false;
    }
    void removingAGroupFromThisDeviceLowersTheBadge()
    {
        QFETCH(bool, deleted);
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(CoreFixture::login(system));
        QTravexGroupModel* groups = system.getGroupModel();
        QVERIFY(groups->getGroup(fx.labId));
        groups->getGroup(fx.labId)->setNotificationsCount(3);
        QSignalSpy badge(&system, &QTravexSystem::travexNotificationChanged);
        const QString labId = QString::number(fx.labId);
        if (deleted)
            system.onSetGroup({{"statusId", "0"}, {"groupId", labId}, {"groupName", "Lab"}});
        else
            system.onSetUserGroup({{"statusId", "0"}, {"groupId", labId}, {"userId", QString::number(fx.adaId)}});
        QVERIFY(!groups->getGroup(fx.labId));
        QList<int> workgroupBadge;
        for (const QList<QVariant>& args : badge)
            if (args.at(0).toInt() == 1)
                workgroupBadge << args.at(1).toInt();
        QCOMPARE(workgroupBadge, QList<int>{-3});
    }

    // A name from the server that is not a plain folder name is listed, but no folder, key or deletion ever
    // reaches outside the data root.
    void hostileNamesFromTheServerStayInsideTheRoot()
    {
        writeFile(root() + "../sentinel.txt", "s");
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(CoreFixture::login(system));
        QTravexGroupModel* groups = system.getGroupModel();
        const QStringList names{"..", ".", "", "a/b", "a\\b", "/"};
        qulonglong id = 950;
        for (const QString& name : names)
            system.onGroupChangedPrivate(groupEvent(2, id++, fx.bobId, name));
        QVERIFY(!QDir(root() + "a").exists());
        QVERIFY(!QDir(root() + "a\\b").exists());
        for (const QString& name : names)
            QVERIFY2(!publicKey(name) || name.isEmpty(), qPrintable(name));
        // Emptying the "folder" of such a group empties nothing.
        for (qulonglong hostile = 950; hostile < id; ++hostile)
            system.qmlRemoveLocalFilesFromGroup(groups->getGroup(hostile));
        QVERIFY(QFileInfo::exists(root() + "../sentinel.txt"));
        QVERIFY(QDir(root() + "Team").exists());
        id = 950;
        for (int i = 0; i < names.size(); ++i)
            system.onGroupChangedPrivate(groupEvent(0, id++, fx.bobId, names.at(i)));
        QTest::qWait(300);
        QVERIFY(QDir(root()).exists());
        QCOMPARE(testenv::readFile((root() + "../sentinel.txt").toStdString()), std::string("s"));
        QVERIFY(QDir(root() + "Team").exists());
        QVERIFY(!groups->getGroup(950));

        // Nor from the user: the request is not even sent.
        const int requests = static_cast<int>(fx.userData->Requests().size());
        system.qmlCreateGroup("..");
        system.qmlCreateGroup("x/y");
        QTest::qWait(200);
        for (const FakeUserDataRequest& r : fx.userData->Requests())
            QVERIFY(r.command != "setgroup" || r.payload.find("x/y") == std::string::npos);
        QCOMPARE(static_cast<int>(fx.userData->Requests().size()), requests);
    }

    // Two groups of one name share a folder: the first removal keeps folder, files and key for the other.
    void groupsOfOneNameShareTheirFolder()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(CoreFixture::login(system));
        system.onGroupChangedPrivate(groupEvent(2, 910, fx.bobId, "Twin"));
        system.onGroupChangedPrivate(groupEvent(2, 911, fx.bobId, "Twin"));
        writeFile(root() + "Twin/shared.txt", "both");
        QTest::qWait(100);

        system.onUserGroupChangedPrivate(memberEvent(0, 910, fx.bobId, fx.adaId, "Twin"));
        QVERIFY(!system.getGroupModel()->getGroup(910));
        QTest::qWait(300);
        QCOMPARE(testenv::readFile((root() + "Twin/shared.txt").toStdString()), std::string("both"));
        QVERIFY(publicKey("Twin"));
        QVERIFY(system.getFileModel()->folderAt(root() + "Twin/"));

        system.onGroupChangedPrivate(groupEvent(0, 911, fx.bobId, "Twin"));
        QVERIFY(QTest::qWaitFor([] { return !QDir(root() + "Twin").exists(); }, 10000));
        QVERIFY(!publicKey("Twin"));
    }

    // Creating through the cloud: the reply adds the group, makes it current after the pause and writes the
    // welcome message; a second reply for it changes nothing; removing it through the cloud takes it away.
    void createAndRemoveThroughTheCloud()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(CoreFixture::login(system));
        QTravexGroupModel* groups = system.getGroupModel();
        QVERIFY(!system.qmlGroupExists("Made"));
        system.qmlCreateGroup("Made");
        QVERIFY(QTest::qWaitFor([&] { return groups->getGroupByName("Made") != nullptr; }, 10000));
        QTravexGroup* made = groups->getGroupByName("Made");
        QVERIFY(made->isActive() && made->isMyGroup());
        QVERIFY(QTest::qWaitFor([&] { return groups->currentGroup() == made; }, 5000));
        QTravexTimelineModel* timeline = made->timelineModel();
        QVERIFY(QTest::qWaitFor([&] { return timeline->rowCount() == 1; }, 5000));
        QVERIFY(timeline->itemAt(0)->msg().startsWith("Welcome in Made group, created by Ada Lovelace."));
        const qulonglong madeId = made->id();
        QVERIFY(fx.cloud.Group(madeId));
        QVERIFY(QTest::qWaitFor([&] { return !fx.router->Timeline(madeId).empty(); }, 5000));
        QVERIFY(system.qmlGroupExists("Made"));
        QVERIFY(!system.qmlGroupExists("made"));

        system.onSetGroup({{"statusId", "2"}, {"groupId", QString::number(madeId)}, {"groupName", "Made"}});
        QCOMPARE(groups->allGroups().count(made), 1);

        system.qmlRemoveGroup(made);
        QVERIFY(QTest::qWaitFor([&] { return !groups->getGroup(madeId); }, 10000));
        QVERIFY(!fx.cloud.Group(madeId));
        QVERIFY(QTest::qWaitFor([] { return !QDir(root() + "Made").exists(); }, 10000));
    }

    // What follows a new group (selecting it, its welcome message) waits for the pause on a timer, not in a
    // sleep: the reply's slot has returned before; a group gone by then gets nothing.
    void followUpsOfANewGroupWaitForThePause()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem::Options o = options(psc.get());
        o.groupAddPauseMs = 300;
        QTravexSystem system(nullptr, o);
        QVERIFY(CoreFixture::login(system));
        QTravexGroupModel* groups = system.getGroupModel();
        system.onSetGroup({{"statusId", "2"}, {"groupId", "930"}, {"groupName", "Later"}});
        QTravexGroup* later = groups->getGroup(930);
        QVERIFY(later && later->isActive());
        QVERIFY(groups->currentGroup() != later);
        QCOMPARE(later->timelineModel()->rowCount(), 0);
        system.onSetGroup({{"statusId", "2"}, {"groupId", "931"}, {"groupName", "Gone"}});
        system.onSetGroup({{"statusId", "0"}, {"groupId", "931"}, {"groupName", "Gone"}});
        QVERIFY(!groups->getGroup(931));
        QVERIFY(QTest::qWaitFor([&] { return groups->currentGroup() == later; }, 5000));
        QCOMPARE(later->timelineModel()->rowCount(), 1);
        QTest::qWait(100);
        QVERIFY(groups->currentGroup() == later);
        QVERIFY(fx.router->Timeline(931).empty());
    }

    // An invitation (listed, inactive) that the user accepts becomes a visible group with its folder: from
    // the log-in list (accepted at once, the owner being an active contact) and from a live event.
    void acceptedInvitationsActivateTheGroup()
    {
        const std::uint64_t clubId = fx.cloud.AddGroup(fx.bobId, "Club");
        fx.cloud.SetMembership(clubId, fx.adaId, 1);
        // From an owner who is no contact the invitation waits; the owner becomes a contact of the list.
        const std::uint64_t cyId = fx.cloud.AddUser("cy@example.com", "cy-pw", "Cy", "Stranger");
        const std::uint64_t strangerGroup = fx.cloud.AddGroup(cyId, "Unknown");
        fx.cloud.SetMembership(strangerGroup, fx.adaId, 1);
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QSignalSpy notes(&system, &QTravexSystem::sendNotification);
        QVERIFY(CoreFixture::login(system));
        QTravexGroupModel* groups = system.getGroupModel();
        QVERIFY(groups->getGroup(clubId));
        QCOMPARE(count(notes, 2, "Bob Baker invited you to group Club"), 1);
        QVERIFY(QTest::qWaitFor([&] { return groups->getGroup(clubId)->isActive(); }, 10000));
        QVERIFY(groups->visibleGroups().contains(groups->getGroup(clubId)));
        QVERIFY(QDir(root() + "Club").exists());
        QVERIFY(publicKey("Club"));
        QCOMPARE(*fx.cloud.Membership(clubId, fx.adaId), 2);
        QTravexGroup* unknown = groups->getGroup(strangerGroup);
        QVERIFY(unknown && !unknown->isActive());
        QVERIFY(unknown->ownerData() && unknown->ownerData()->displayName() == "Cy Stranger");
        QVERIFY(!unknown->ownerData()->isMyContact());
        QCOMPARE(*fx.cloud.Membership(strangerGroup, fx.adaId), 1);
        QVERIFY(!QDir(root() + "Unknown").exists());
        // It is offered to the user to answer, naming its owner.
        QTravexNotification* offer = notification(system, "Cy Stranger invited you to group Unknown");
        QVERIFY(offer && offer->type() == 2 && offer->needAnswer() && !offer->answer());
        QCOMPARE(offer->groupId(), qlonglong(strangerGroup));
        QCOMPARE(offer->contactName(), QString("Cy Stranger"));
        QVERIFY(!notification(system, "Bob Baker invited you to group Club")->needAnswer());
        // Another member joins a group of Bob's: an unknown member becomes a contact (not one of the user's)
        // listed once; a member of this user's own group who is no contact is not listed.
        QSignalSpy notes2(&system, &QTravexSystem::sendNotification);
        system.onUserGroupChangedPrivate(memberEvent(2, clubId, fx.bobId, 555, "Club"));
        system.onUserGroupChangedPrivate(memberEvent(2, clubId, fx.bobId, 555, "Club"));
        QTravexContact* carl = system.getContactModel()->getContact(555);
        QVERIFY(carl && !carl->isMyContact());
        QCOMPARE(carl->displayName(), QString("Carl Cook"));
        QCOMPARE(groups->getGroup(clubId)->contactList().count(carl), 1);
        QCOMPARE(count(notes2, 1, "<b>Carl Cook</b> added to group \"Club\""), 2);
        system.onUserGroupChangedPrivate(memberEvent(2, fx.labId, fx.adaId, 556, "Lab"));
        QVERIFY(!groups->getGroup(fx.labId)->getContact(556));
        // Invisible groups count for the name check too.
        system.onGroupChangedPrivate(groupEvent(1, 990, fx.bobId, "Hidden"));
        QVERIFY(system.qmlGroupExists("Hidden"));
    }

    // Members: the reply and the event for one member list him once; the member list of "getgroupusers"
    // skips those already listed; a member removed by this user leaves with a notice and a timeline line; this
    // user removed by the owner loses the group.
    void membersAreListedOnceAndLeave()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(CoreFixture::login(system));
        QTravexGroup* lab = system.getGroupModel()->getGroup(fx.labId);
        QVERIFY(lab);
        QSignalSpy notes(&system, &QTravexSystem::sendNotification);
        QSignalSpy sharing(&system, &QTravexSystem::showSharingFilesMessage);

        const QVariantMap reply{{"groupId", QString::number(fx.labId)},
                                {"statusId", "2"},
                                {"userId", QString::number(fx.bobId)},
                                {"ownerId", QString::number(fx.adaId)}};
        system.onSetUserGroup(reply);
        system.onUserGroupChangedPrivate(memberEvent(2, fx.labId, fx.adaId, fx.bobId, "Lab"));
        system.onSetUserGroup(reply);
        QCOMPARE(lab->contactList().count(system.getContactModel()->getContact(fx.bobId)), 1);
        QCOMPARE(count(notes, 1, "You added <b>Bob Baker</b> to group \"Lab\""), 1);
        QCOMPARE(sharing.count(), 1);
        QCOMPARE(lab->timelineModel()->rowCount(), 1);

        QList<QVariantMap> users{{{"userId", qulonglong(fx.bobId)}, {"firstName", "Bob"}, {"statusId", 2}},
                                 {{"userId", 777}, {"firstName", "Eve"}, {"lastName", "E"}, {"statusId", 1}},
                                 {{"userId", 777}, {"firstName", "Eve"}, {"lastName", "E"}, {"statusId", 1}}};
        system.onGroupUsers(fx.labId, users);
        system.onGroupUsers(4242, users);
        QCOMPARE(lab->contactCount(), 2);
        QTravexContact* eve = system.getContactModel()->getContact(777);
        QVERIFY(eve && !eve->isMyContact());
        QCOMPARE(eve->groups().value(fx.labId), false);

        system.onSetUserGroup({{"groupId", QString::number(fx.labId)},
                               {"statusId", "0"},
                               {"userId", QString::number(fx.bobId)},
                               {"ownerId", QString::number(fx.adaId)}});
        QVERIFY(!lab->getContact(fx.bobId));
        QCOMPARE(count(notes, 1, "You removed <b>Bob Baker</b> from group \"Lab\""), 1);
        QCOMPARE(lab->timelineModel()->rowCount(), 2);

        system.onUserGroupChangedPrivate(memberEvent(0, fx.teamId, fx.bobId, fx.adaId, "Team"));
        QVERIFY(!system.getGroupModel()->getGroup(fx.teamId));
        QCOMPARE(count(notes, 1, "<b>Bob Baker</b> removed you from group \"Team\""), 1);
    }

    // An invitation made while the user is online arrives as a "groupchanged" event: from an active contact it
    // is accepted at once, with the notice; from anyone else it waits for the user's answer, offered in the
    // notification list; the answer (accept or decline) goes to the cloud and the group follows it.
    void liveInvitationsAreAcceptedOrAnswered()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(loginOnline(fx, system));
        QTravexGroupModel* groups = system.getGroupModel();

        const std::uint64_t danceId = fx.cloud.AddGroup(fx.bobId, "Dance");
        QCOMPARE(agent(fx.bobId)->SetUserGroup(danceId, fx.adaId, 1), 0);
        QVERIFY(QTest::qWaitFor([&] { return groups->getGroup(danceId) && groups->getGroup(danceId)->isActive(); }, 10000));
        QCOMPARE(*fx.cloud.Membership(danceId, fx.adaId), 2);
        QVERIFY(groups->visibleGroups().contains(groups->getGroup(danceId)));
        QVERIFY(QDir(root() + "Dance").exists());
        QVERIFY(system.getFileModel()->folderAt(root() + "Dance/"));
        QTravexNotification* notice = notification(system, "Bob Baker invited you to group Dance");
        QVERIFY(notice && notice->type() == 2 && !notice->needAnswer());
        QCOMPARE(notice->contactName(), QString("Bob Baker"));

        const std::uint64_t dee = fx.cloud.AddUser("dee@example.com", "dee-pw", "Dee", "<b>Dunn</b>");
        const std::uint64_t choirId = fx.cloud.AddGroup(dee, "Choir");
        const std::uint64_t chessId = fx.cloud.AddGroup(dee, "Chess");
        auto deeAgent = agent(dee);
        QCOMPARE(deeAgent->SetUserGroup(choirId, fx.adaId, 1), 0);
        QCOMPARE(deeAgent->SetUserGroup(chessId, fx.adaId, 1), 0);
        QVERIFY(QTest::qWaitFor([&] { return groups->getGroup(choirId) && groups->getGroup(chessId); }, 10000));
        QTest::qWait(300);
        QTravexGroup* choir = groups->getGroup(choirId);
        QVERIFY(!choir->isActive() && !groups->visibleGroups().contains(choir));
        QCOMPARE(*fx.cloud.Membership(choirId, fx.adaId), 1);
        QVERIFY(!QDir(root() + "Choir").exists());
        QVERIFY(choir->ownerData() && choir->ownerData()->id() == dee && !choir->ownerData()->isMyContact());
        QTravexNotification* offer = notification(system, "Dee &lt;b&gt;Dunn&lt;/b&gt; invited you to group Choir");
        QVERIFY(offer && offer->type() == 2 && offer->needAnswer());
        QCOMPARE(offer->groupId(), qlonglong(choirId));

        // What the list's Accept and Decline call.
        system.qmlGroupInvitation(offer->groupId(), true);
        QVERIFY(QTest::qWaitFor([&] { return choir->isActive(); }, 10000));
        QCOMPARE(*fx.cloud.Membership(choirId, fx.adaId), 2);
        QVERIFY(QDir(root() + "Choir").exists());
        // A folder of the declined group's name was never the group's: it stays.
        writeFile(root() + "Chess/openings.txt", "mine");
        system.qmlGroupInvitation(chessId, false);
        QVERIFY(QTest::qWaitFor([&] { return !groups->getGroup(chessId); }, 10000));
        QVERIFY(!fx.cloud.Membership(chessId, fx.adaId));
        QTest::qWait(300);
        QCOMPARE(testenv::readFile((root() + "Chess/openings.txt").toStdString()), std::string("mine"));
        QDir(root() + "Chess").removeRecursively();
    }

    // An invitation offered with Accept and Decline asks no more once another road settled it: accepted by
    // itself when its owner became an active contact, or gone when the owner took it back.
    void anInvitationSettledElsewhereAsksNoMore()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(loginOnline(fx, system));
        QTravexGroupModel* groups = system.getGroupModel();
        const std::uint64_t fay = fx.cloud.AddUser("fay@example.com", "fay-pw", "Fay", "Field");
        const std::uint64_t yogaId = fx.cloud.AddGroup(fay, "Yoga");
        const std::uint64_t golfId = fx.cloud.AddGroup(fay, "Golf");
        auto fayAgent = agent(fay);
        QCOMPARE(fayAgent->SetUserGroup(yogaId, fx.adaId, 1), 0);
        QCOMPARE(fayAgent->SetUserGroup(golfId, fx.adaId, 1), 0);
        QVERIFY(QTest::qWaitFor([&] { return groups->getGroup(yogaId) && groups->getGroup(golfId); }, 10000));
        QTravexNotification* yoga = notification(system, "Fay Field invited you to group Yoga");
        QTravexNotification* golf = notification(system, "Fay Field invited you to group Golf");
        QVERIFY(yoga && yoga->needAnswer() && !yoga->answer());
        QVERIFY(golf && golf->needAnswer() && !golf->answer());

        system.onUserGroupChangedPrivate(memberEvent(0, golfId, fay, fx.adaId, "Golf"));
        QVERIFY(!groups->getGroup(golfId));
        QVERIFY(golf->answer());
        QVERIFY(!yoga->answer());

        system.onSetUserContact({{"statusId", "2"}, {"userId", QString::number(fay)}});
        QVERIFY(QTest::qWaitFor([&] { return groups->getGroup(yogaId)->isActive(); }, 10000));
        QCOMPARE(*fx.cloud.Membership(yogaId, fx.adaId), 2);
        QVERIFY(yoga->answer());
    }

    // The owner's member list shows a member he invited as invited until the member accepts.
    void invitedMembersAreListedAsInvitedUntilTheyAccept()
    {
        const std::uint64_t eveId = fx.cloud.AddUser("eve@example.com", "eve-pw", "Eve", "Evans");
        fx.cloud.SetContact(fx.adaId, eveId, 2);
        const std::uint64_t bandId = fx.cloud.AddGroup(fx.adaId, "Band");
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, options(psc.get()));
        QVERIFY(loginOnline(fx, system));
        QTravexGroup* band = system.getGroupModel()->getGroup(bandId);
        QTravexContact* eve = system.getContactModel()->getContact(eveId);
        QVERIFY(band && eve);
        // Its member list is loaded before the invitation, so only the reply can list her.
        system.getGroupModel()->selectGroup(band, false);
        QVERIFY(QTest::qWaitFor([&] { return band->isLoaded(); }, 10000));
        QVERIFY(!band->getContact(eveId));
        QSignalSpy changed(eve, &QTravexContact::isInGroupChanged);

        QVERIFY(!system.qmlAddUserToGroup(bandId, eveId));
        QVERIFY(QTest::qWaitFor([&] { return band->getContact(eveId) != nullptr; }, 10000));
        QVERIFY(eve->isInvitedTo(bandId));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(*fx.cloud.Membership(bandId, eveId), 1);

        QCOMPARE(agent(eveId)->SetUserGroup(bandId, eveId, 2), 0);
        QVERIFY(QTest::qWaitFor([&] { return !eve->isInvitedTo(bandId); }, 10000));
        QVERIFY(eve->isInGroup(bandId));
        QCOMPARE(band->contactList().count(eve), 1);
        QCOMPARE(changed.count(), 2);
        QVERIFY(notification(system, "<b>Eve Evans</b> added to group \"Band\""));
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystemGroups)
#include "tst_qtravexsystemgroups.moc"
