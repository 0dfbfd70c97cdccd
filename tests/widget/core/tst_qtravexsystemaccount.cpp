// A logout empties the models of the account's contacts, groups, files, favourites and notifications;
// another account logging in (after a logout or straight over the first) starts from empty models, gets
// none of the first account's workgroup settings, and leaves the first account's folders and files alone;
// the first account finds its own settings again when it comes back.
#include "corefixture.h"

#include "qtravexcontact.h"
#include "qtravexremotedata.h"
#include "travexsettings.h"

#include <QSettings>

class TestQTravexSystemAccount : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    std::unique_ptr<PeerServerController> psc;
    std::unique_ptr<QTravexSystem> system;
    std::uint64_t carolId = 0;
    std::uint64_t daveId = 0;
    std::uint64_t bobsOwnId = 0;

    bool loginAs(const QString& login, const QString& password)
    {
        QSignalSpy ready(system.get(), &QTravexSystem::systemInitReady);
        QSignalSpy built(system.get(), &QTravexSystem::enableFileTable);
        system->getSession()->login(login, password, false);
        if (!(ready.wait(15000) || ready.count() > 0))
            return false;
        // The local index was built for this account too.
        return built.count() > 0 || built.wait(15000);
    }

    QStringList groupNames() const
    {
        QStringList names = system->getGroupModel()->groupNames();
        names.sort();
        return names;
    }

    static QStringList settingsKeys(const QString& group)
    {
        QSettings settings;
        settings.beginGroup(group);
        QStringList keys = settings.childKeys();
        keys.sort();
        return keys;
    }

    void checkEmpty()
    {
        QCOMPARE(system->getContactModel()->rowCount(), 0);
        QVERIFY(!system->getContactModel()->getContact(fx.adaId));
        QVERIFY(!system->getContactModel()->getContact(fx.bobId));
        QVERIFY(system->getGroupModel()->allGroups().isEmpty());
        QCOMPARE(system->getGroupModel()->currentGroup(), nullptr);
        QCOMPARE(system->getFavoritesModel()->itemsCount(), 0);
        QCOMPARE(system->getNotificationModel()->notificationCount(), 0);
        QCOMPARE(system->getNotificationModel()->unReadNotifications(), 0);
        QCOMPARE(system->getFileModel()->fileCount(), 0);
        QVERIFY(system->getFileModel()->dataRootItem()->children().isEmpty());
        QCOMPARE(system->getDevicesModel()->itemsCount(), 0);
    }

    static QString dataPath(const QString& relative) { return travexFolderPath() + relative; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        carolId = fx.cloud.AddUser("carol@example.com", "carol-pw", "Carol", "Cole");
        daveId = fx.cloud.AddUser("dave@example.com", "dave-pw", "Dave", "Dunn");
        fx.cloud.SetContact(fx.adaId, carolId, 2);  // Ada's only
        fx.cloud.SetContact(fx.bobId, daveId, 2);   // Bob's only
        bobsOwnId = fx.cloud.AddGroup(fx.bobId, "BobsOwn");
        fx.cloud.AddDevice(fx.adaId, "Dazavizav", 2, 200);  // a paired box does Ada's downloads
        psc = CoreFixture::newPeerServer();
        system.reset(new QTravexSystem(nullptr, CoreFixture::options(psc.get())));
    }

    void cleanupTestCase()
    {
        system.reset();
        psc.reset();
    }

    void logoutThenAnotherAccount()
    {
        QVERIFY(loginAs(QString::fromLatin1(CoreFixture::kLogin), QString::fromLatin1(CoreFixture::kPassword)));
        QCOMPARE(groupNames(), (QStringList{"Lab", "Team"}));
        QVERIFY(system->getContactModel()->getContact(carolId));
        QVERIFY(!system->getFileModel()->downloadTimer()->isActive());
        QVERIFY(CoreFixture::writeText(dataPath("Lab/notes.txt"), "lab notes"));
        QVERIFY(CoreFixture::writeText(dataPath("Team/shared.txt"), "team file"));
        QTRY_VERIFY_WITH_TIMEOUT(system->getFileModel()->findFile(dataPath("Lab/notes.txt")), 15000);
        system->getGroupModel()->addFav(system->getGroupModel()->getGroup(fx.labId));
        QCOMPARE(system->getFavoritesModel()->itemsCount(), 1);
        writeYesNoSetting(QStringLiteral("Lab"), false);  // Ada does not sync Lab
        emit system->sendNotification(1, QStringLiteral("something about Carol"), system->getContactModel()->getContact(carolId));
        QCOMPARE(system->getNotificationModel()->notificationCount(), 1);
        QCOMPARE(settingsKeys(kSettingsGroupPublicGroup), (QStringList{"Lab", "Team"}));

        QSignalSpy loggedOut(system.get(), &QTravexSystem::loggedOut);
        QSignalSpy badge(system.get(), &QTravexSystem::travexNotificationChanged);
        system->getSession()->logout();
        QVERIFY(loggedOut.count() == 1 || loggedOut.wait(5000));
        checkEmpty();
        QCOMPARE(system->accountUserId(), 0ull);
        QVERIFY(!badge.isEmpty());  // the unread notification left the badge
        // The same account would find its favourites again: the settings are untouched by a logout.
        QCOMPARE(settingsKeys(kSettingsGroupFavorites), QStringList{"Lab"});
        // An index of Ada's that was still being parsed arrives after the logout.
        const QVariantMap folder{{"name", "Lab"}, {"isDir", true}, {"modifiedTime", "2026-12-01T10:00:00"},
                                 {"remotePath", dataPath("Lab")}, {"size", "0"}, {"checksum", ""},
                                 {"groupName", "Lab"}, {"path", travexFolderPath()}, {"isLocal", true},
                                 {"owner", "adanode"}, {"ownerName", "Ada"}};
        QVariantMap file = folder;
        file.insert("name", "notes.txt");
        file.insert("isDir", false);
        file.insert("size", "9");
        file.insert("path", dataPath("Lab/"));
        emit system->remoteData()->sendFile(folder);
        emit system->remoteData()->sendFile(file);
        QVERIFY(system->getFileModel()->findFile(dataPath("Lab/notes.txt")));

        // Bob's log-in: only his workgroups, none of Ada's settings, Ada's folders and files kept.
        QVERIFY(loginAs(QStringLiteral("bob@example.com"), QStringLiteral("bob-pw")));
        QCOMPARE(groupNames(), (QStringList{"BobsOwn", "Team"}));
        // Bob has no box: the automatic downloads that Ada's box made unneeded run for him.
        QVERIFY(system->getFileModel()->downloadTimer()->isActive());
        QVERIFY(!system->getContactModel()->getContact(carolId));
        QVERIFY(system->getContactModel()->getContact(daveId));
        QCOMPARE(system->getFavoritesModel()->itemsCount(), 0);
        QCOMPARE(settingsKeys(kSettingsGroupFavorites), QStringList());
        QCOMPARE(settingsKeys(kSettingsGroupPublicGroup), (QStringList{"BobsOwn", "Team"}));
        QCOMPARE(settingsKeys(kSettingsGroupGroupsAutodownload), QStringList());
        QCOMPARE(QSettings().value(QStringLiteral("lastAccountUserId")).toULongLong(), qulonglong(fx.bobId));
        QCOMPARE(system->accountUserId(), qulonglong(fx.bobId));
        QTest::qWait(300);  // anything the local data would still do to the disk
        QVERIFY(QFile::exists(dataPath("Lab/notes.txt")));
        QVERIFY(QFile::exists(dataPath("Team/shared.txt")));
        QVERIFY(!system->getFileModel()->findFile(dataPath("Lab/notes.txt")));
        // The own contact is Bob now.
        QTravexContact* own = system->getContactModel()->getContact(fx.bobId);
        QVERIFY(own && own->isOnline());
    }

    // Ada logs in over Bob's running session: Bob's data goes before Ada's arrives, and Ada's own choices
    // of her earlier session (favourites, workgroups not synced) are hers again; Bob's wait for him.
    void anotherAccountWithoutALogout()
    {
        QCOMPARE(system->accountUserId(), qulonglong(fx.bobId));
        system->getGroupModel()->addFav(system->getGroupModel()->getGroup(bobsOwnId));
        writeYesNoSetting(QStringLiteral("Team"), false);  // Bob does not sync Team
        QStringList groupsAtAdd;
        QMetaObject::Connection watch =
            connect(system->getGroupModel(), &QAbstractItemModel::rowsInserted, this, [&] { groupsAtAdd = groupNames(); });
        QVERIFY(loginAs(QString::fromLatin1(CoreFixture::kLogin), QString::fromLatin1(CoreFixture::kPassword)));
        disconnect(watch);
        QVERIFY(!groupsAtAdd.contains(QStringLiteral("BobsOwn")));
        QCOMPARE(groupNames(), (QStringList{"Lab", "Team"}));
        QVERIFY(!system->getContactModel()->getContact(daveId));
        QVERIFY(system->getContactModel()->getContact(carolId));
        QCOMPARE(settingsKeys(kSettingsGroupPublicGroup), (QStringList{"Lab", "Team"}));
        QCOMPARE(settingsKeys(kSettingsGroupFavorites), QStringList{"Lab"});
        QCOMPARE(system->getFavoritesModel()->itemsCount(), 1);
        QVERIFY(!readYesNoSetting(QStringLiteral("Lab")));
        QVERIFY(readYesNoSetting(QStringLiteral("Team")));
        QVERIFY(QFile::exists(dataPath("Lab/notes.txt")));
        QVERIFY(QDir(dataPath("BobsOwn")).exists());
        QCOMPARE(system->accountUserId(), qulonglong(fx.adaId));
        // The control channel speaks for Ada now, no longer for Bob.
        auto onlineUsers = [&] {
            QList<qulonglong> users;
            for (const FakeCloudRouter::OnlineDevice& d : fx.router->Online())
                users << d.userId;
            return users;
        };
        QTRY_COMPARE_WITH_TIMEOUT(onlineUsers(), QList<qulonglong>{qulonglong(fx.adaId)}, 10000);
    }

    // Bob back after Ada: his favourite and his sync choice, none of Ada's.
    void firstAccountBackAfterTheOther()
    {
        system->getSession()->logout();
        QVERIFY(loginAs(QStringLiteral("bob@example.com"), QStringLiteral("bob-pw")));
        QCOMPARE(settingsKeys(kSettingsGroupFavorites), QStringList{"BobsOwn"});
        QCOMPARE(system->getFavoritesModel()->itemsCount(), 1);
        QVERIFY(!readYesNoSetting(QStringLiteral("Team")));
        QVERIFY(readYesNoSetting(QStringLiteral("Lab")));
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSystemAccount)
#include "tst_qtravexsystemaccount.moc"
