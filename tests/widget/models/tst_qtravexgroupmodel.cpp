// Workgroups, the workgroup list and the favourites panel, without the core.
#include "logcapture.h"
#include "log/logger.h"
#include "modeltesting.h"
#include "qtravexcontact.h"
#include "qtravexfavoritesmodel.h"
#include "qtravexgroup.h"
#include "qtravexgroupmodel.h"
#include "testenv.h"
#include "travexsettings.h"
#include "travexutils.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Stands in for the core: records the invitations the model accepts.
class FakeCore : public QObject
{
    Q_OBJECT
public:
    // One entry per accepted call, as (group id, accept flag), in call order.
    QList<QPair<qulonglong, bool>> invitations;
public slots:
    // Records each call, so that a test can check which group was answered and how.
    void qmlGroupInvitation(qulonglong groupId, bool accept) { invitations.append({groupId, accept}); }
};

QStringList names(const QList<QTravexGroup*>& groups)
{
    QStringList out;
    for (const QTravexGroup* group : groups)
        out << group->displayName();
    return out;
}

// Reads each row's display data as a QObject and casts it to a group. This works for both the
// workgroup model and the favourites model, which hold groups in their rows.
QStringList rowNames(const QAbstractItemModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << qobject_cast<QTravexGroup*>(model.index(row, 0).data().value<QObject*>())->displayName();
    return out;
}

QMap<QString, QString> settingsGroup(const QString& group)
{
    return readSettingsGroup(group);
}

}  // namespace

class TestQTravexGroupModel : public QObject
{
    Q_OBJECT

    qulonglong nextId = 100;

    // nextId is incremented before it is used and is never reset between tests, so each group gets
    // an id unique to this test object, starting at 101. The model is the group's parent.
    QTravexGroup* add(QTravexGroupModel& model, const QString& name, bool active = true, bool mine = true)
    {
        auto* group = new QTravexGroup(&model, ++nextId, name, active, mine);
        model.addGroup(group);
        return group;
    }

private slots:
    void initTestCase()
    {
        // Organisation and application names fix where QSettings stores its data, so clearing in
        // init() and reading in the tests hit the same store.
        QCoreApplication::setOrganizationName("Travex");
        QCoreApplication::setApplicationName("Trav.ex");
        // Registered so that QSignalSpy can hold QTravexGroup* arguments and
        // value<QTravexGroup*>() can read them back.
        qRegisterMetaType<QTravexGroup*>();
        testenv::useLogDir();
        const QString states = QString::fromStdString(testenv::root()) + "/states";
        QVERIFY(QDir().mkpath(states));
        LogRegistry::SetStatesDir(states.toStdString());
        LogCapture::Of("travex");
    }

    // Each test starts with no stored workgroups, favourites or locations.
    void init() { QSettings().clear(); }

    void groupItem()
    {
        QTravexContact owner(1, "Ann", "Owner", "http://a/ann.png", true, false);
        QTravexContact member(2, "Bob", "Member", "", true, false);
        // The group is active but not mine: its folder is created under the data root, and it
        // cannot be edited.
        QTravexGroup group(nullptr, 7, "docs", true, false);
        QCOMPARE(group.path(), travexFolderPath());
        QCOMPARE(group.fullPath(), travexFolderPath() + "docs/");
        QVERIFY(group.isPathExists());
        QVERIFY(QDir(travexFolderPath() + "docs").exists());
        QCOMPARE(group.type(), QStringLiteral("Group"));
        QVERIFY(!group.canEdit());

        QSignalSpy ownerName(&group, &QTravexGroup::ownerNameChanged);
        group.setAvatar("own.png");
        QCOMPARE(group.avatar(), QStringLiteral("own.png"));
        // Setting the owner emits one name change as "first last" and replaces the own avatar with
        // the owner's. Once the group is marked as a location, the own avatar shows again.
        group.setOwnerData(&owner);
        QCOMPARE(group.ownerName(), QStringLiteral("Ann Owner"));
        QCOMPARE(ownerName.count(), 1);
        QCOMPARE(group.avatar(), QStringLiteral("http://a/ann.png"));
        group.setIsLocation(true);
        QCOMPARE(group.avatar(), QStringLiteral("own.png"));

        QSignalSpy count(&group, &QTravexGroup::contactCountChanged);
        group.addContact(&member);
        member.setGroup(7, true);
        QCOMPARE(count.last().at(0).toInt(), 1);
        QVERIFY(group.checkGroup(0));
        QVERIFY(!group.checkGroup(-1));
        QVERIFY(!group.checkGroup(1));
        QCOMPARE(group.getContact(2), &member);
        // Removing an id that is not a member changes nothing and emits no count signal.
        group.removeContact(99);
        QCOMPARE(count.count(), 1);
        // Removing the member also clears the membership that setGroup(7, true) gave the contact.
        group.removeContact(2);
        QVERIFY(!member.isInGroup(7));
        QCOMPARE(group.contactCount(), 0);

        // An inactive group gets no folder.
        QTravexGroup invited(nullptr, 8, "later", false, false);
        QVERIFY(!invited.isPathExists());
        QVERIFY(!QDir(travexFolderPath() + "later").exists());
    }

    // Names that are not plain folder names: empty, dot entries, path separators, an embedded NUL
    // and the name of the data root's own folder.
    void unsafeNamesStayInsideTheDataRoot_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("slash") << "../escape";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b";
        QTest::newRow("own folder") << ".data";
    }

    void unsafeNamesStayInsideTheDataRoot()
    {
        QFETCH(QString, name);
        const QString home = QDir::homePath();
        // A snapshot of the home folder, used to prove that no rejected name created or removed
        // anything there.
        const QStringList before = QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QTravexGroupModel model;
        QTravexFavoritesModel favorites;
        connect(&model, &QTravexGroupModel::addToFavoritesSignal, &favorites, &QTravexFavoritesModel::addToFavorites);
        QTravexGroup* group = add(model, name);
        QVERIFY(!group->isPathExists());
        // A rejected name still gets a row, but it gets no folder, a log line and no published
        // settings entry.
        QCOMPARE(model.rowCount(), 1);  // still listed
        QVERIFY(LogCapture::Of("travex").Contains("is not a plain folder name"));
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(settingsGroup(kSettingsGroupPublicGroup).isEmpty());

        QSignalSpy open(&model, &QTravexGroupModel::openGroupLocation);
        QSignalSpy changed(&model, &QTravexGroupModel::changeGroupSignal);
        // Without a path, selecting the group still changes the current group but opens no
        // location.
        model.qmlSelectGroup(0);
        QCOMPARE(open.count(), 0);
        QCOMPARE(changed.count(), 1);

        // The panel lists the group, but nothing is stored for it. Removing the group afterwards
        // takes it out of the panel as well.
        model.addToFavorites(group);
        QCOMPARE(favorites.rowCount(), 1);
        QVERIFY(settingsGroup(kSettingsGroupFavorites).isEmpty());
        model.removeGroup(group);
        QCOMPARE(favorites.rowCount(), 0);
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void sortedRowsAndSettings()
    {
        QTravexGroupModel model;
        ModelTester tester(&model);
        QSignalSpy count(&model, &QTravexGroupModel::countChanged);
        add(model, "beta");
        add(model, "Alpha");
        // The invited group is inactive, so it stays out of the rows but is still in allGroups()
        // and groupNames().
        QTravexGroup* invited = add(model, "aardvark", false, false);
        add(model, "alpha2");
        QTravexGroup* location = new QTravexGroup(&model, ++nextId, "Pictures", true, true);
        location->setIsLocation(true);
        location->setPath("/tmp/somewhere/Pictures/");
        model.addGroup(location);

        // Rows hold only the active groups, sorted with case aside: "Alpha" before its extension
        // "alpha2".
        QCOMPARE(rowNames(model), QStringList({"Alpha", "alpha2", "beta", "Pictures"}));
        QCOMPARE(names(model.allGroups()), QStringList({"aardvark", "Alpha", "alpha2", "beta", "Pictures"}));
        // itemCount counts rows (4), while groupNames counts every group (5).
        QCOMPARE(model.itemCount(), 4);
        QCOMPARE(count.last().at(0).toInt(), 4);
        QCOMPARE(model.groupNames().size(), 5);
        // Lookup by name is exact: "alpha" finds nothing, although "Alpha" exists.
        QCOMPARE(model.getGroupByName("alpha"), nullptr);
        QCOMPARE(model.getGroupByName("aardvark"), invited);
        QCOMPARE(model.getGroup(invited->id()), invited);

        // Only the three active groups that are not locations are published, each with the data
        // root as its path. The location is stored separately with its own path.
        const QMap<QString, QString> published = settingsGroup(kSettingsGroupPublicGroup);
        QCOMPARE(published.keys(), QStringList({"Alpha", "alpha2", "beta"}));
        QCOMPARE(published.value("beta"), travexFolderPath());
        QCOMPARE(settingsGroup(kSettingsGroupLocations).value("Pictures"), QStringLiteral("/tmp/somewhere/Pictures/"));

        // Removing a visible group also removes its published entry, and removing a location
        // removes its location entry.
        model.removeVisibleGroup(model.getGroupByName("beta"));
        QVERIFY(!settingsGroup(kSettingsGroupPublicGroup).contains("beta"));
        model.removeGroup(location);
        QVERIFY(settingsGroup(kSettingsGroupLocations).isEmpty());
        QCOMPARE(rowNames(model), QStringList({"Alpha", "alpha2"}));
        QVERIFY(model.canAdd());
    }

    // Rows and bookmarks list names as people read them: case aside, numbers by value.
    void namesSortAsPeopleReadThem()
    {
        QTravexGroupModel model;
        QTravexFavoritesModel favorites;
        // Each group is both added to the model and bookmarked directly, so both lists must use
        // the same order: "group 9" before "Group 10" by value, case aside.
        for (const QString& name : {QStringLiteral("Zolw"), QStringLiteral("Group 10"), QStringLiteral("caf\u00e9"),
                                    QStringLiteral("group 9")})
            favorites.addToFavorites(add(model, name));
        const QStringList expected{QStringLiteral("caf\u00e9"), "group 9", "Group 10", "Zolw"};
        QCOMPARE(rowNames(model), expected);
        QCOMPARE(rowNames(favorites), expected);
    }

    void selectionAndTheCurrentGroup()
    {
        QTravexGroupModel model;
        ModelTester tester(&model);
        QTravexGroup* a = add(model, "a");
        QTravexGroup* b = add(model, "b");
        QTravexGroup* invited = add(model, "c", false, false);
        QSignalSpy open(&model, &QTravexGroupModel::openGroupLocation);
        QSignalSpy changed(&model, &QTravexGroupModel::changeGroupSignal);
        QSignalSpy select(&model, &QTravexGroupModel::selectIndex);
        QSignalSpy tip(&model, &QTravexGroupModel::showSyncTooltip);

        // Selecting the first row makes "a" current and opens its folder, a path with a trailing
        // slash.
        model.qmlSelectFirst();
        QCOMPARE(model.currentGroup(), a);
        QCOMPARE(open.last().at(0).toString(), travexFolderPath() + "a/");
        // With the second argument true, the model reports b's row (1) to the view and shows the
        // sync tooltip once.
        model.selectGroup(b, true);
        QCOMPARE(select.last().at(0).toInt(), 1);
        QCOMPARE(tip.count(), 1);
        // Row -1 and row 2 are both ignored. Row 2 does not exist because the invited group is not
        // a row, and that case is logged.
        model.qmlSelectGroup(-1);
        model.qmlSelectGroup(2);
        QCOMPARE(model.currentGroup(), b);
        QVERIFY(LogCapture::Of("travex").Contains("QTravexGroupModel: no row 2"));

        // A path inside a group's folder makes that group current, even an inactive one that has
        // no row.
        model.onSearchGroup(travexFolderPath() + "c/sub/file.txt");
        QCOMPARE(model.currentGroup(), invited);
        QCOMPARE(changed.last().at(0).value<QTravexGroup*>(), invited);

        // The current group is not a row: removing it must not leave the pointer behind.
        const int opened = open.count();
        // Removing the current group falls back to the first row ("a") and opens its location once
        // more.
        model.removeGroup(invited);
        QCOMPARE(model.currentGroup(), a);
        QCOMPARE(open.count(), opened + 1);

        model.removeGroup(a);
        QCOMPARE(model.currentGroup(), b);
        model.removeGroup(b);
        QCOMPARE(model.currentGroup(), nullptr);
        // With no rows left, neither call can pick a group, and the current group stays null.
        model.qmlSelectFirst();
        model.onSelectGroupLocation();
        QCOMPARE(model.currentGroup(), nullptr);
    }

    void invitationsAreNotifiedAndAccepted()
    {
        FakeCore core;
        QTravexGroupModel model(&core);
        // The owner's last name holds markup, to check that it is escaped in the message.
        QTravexContact owner(5, "Eve", "<script>", "", true, false);
        QTravexContact other(6, "Other", "One", "", true, false);
        QTravexGroup* invited = add(model, "shared & <b>", false, false);
        invited->setOwnerData(&owner);
        QTravexGroup* active = add(model, "mine", true, false);
        active->setOwnerData(&owner);
        add(model, "elsewhere", false, false)->setOwnerData(&other);
        // qOverload picks the (int, QString, QObject*) form of the overloaded sendNotification
        // signal.
        QSignalSpy notes(&model, qOverload<int, QString, QObject*>(&QTravexGroupModel::sendNotification));

        // Only the inactive group owned by contact 5 counts. "mine" is already active, and
        // "elsewhere" belongs to contact 6. It yields one notification of type 2 with escaped
        // names and the group attached, and one acceptance sent to the core with true.
        model.notifyInvitations(5);
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.at(0).at(0).toInt(), 2);
        QCOMPARE(notes.at(0).at(1).toString(),
                 QStringLiteral("Eve &lt;script&gt; invited you to group shared &amp; &lt;b&gt;"));
        QCOMPARE(notes.at(0).at(2).value<QObject*>(), static_cast<QObject*>(invited));
        QCOMPARE(core.invitations.size(), 1);
        QCOMPARE(core.invitations.at(0).first, invited->id());
        QVERIFY(core.invitations.at(0).second);

        QTravexGroupModel coreless;
        add(coreless, "x", false, false)->setOwnerData(&owner);
        // The invitation is still found, but with no core nothing can accept it; the model logs a
        // warning and carries on.
        coreless.notifyInvitations(5);  // no core: a Warn line, no crash
        QVERIFY(LogCapture::Of("travex").Contains("no core to accept"));
    }

    void storageFlagsAndTimelineRequests()
    {
        QTravexGroupModel model;
        // With user id 1, a group owned by contact 1 has storage, a group owned by anyone else has
        // none, and a group without an owner counts as having storage.
        model.setOwnUserId(1);
        QTravexContact me(1, "Me", "Self", "", false, false);
        QTravexContact other(2, "O", "T", "", true, false);
        QTravexGroup* mine = add(model, "mine");
        mine->setOwnerData(&me);
        QTravexGroup* theirs = add(model, "theirs");
        theirs->setOwnerData(&other);
        QTravexGroup* ownerless = add(model, "ownerless");
        model.updateHasStorage();
        QVERIFY(mine->hasStorage());
        QVERIFY(!theirs->hasStorage());
        QVERIFY(ownerless->hasStorage());

        QSignalSpy load(&model, &QTravexGroupModel::loadTimeline);
        // Asking the group's timeline for more messages makes the model emit loadTimeline with
        // that group's id and 0.
        theirs->timelineModel()->fetchMoreMsg();
        QCOMPARE(load.count(), 1);
        QCOMPARE(load.at(0).at(0).toULongLong(), theirs->id());
        QCOMPARE(load.at(0).at(1).toUInt(), 0u);
    }

    void stateText()
    {
        QTravexGroupModel model;
        QTravexContact owner(1, "Ann", "O", "", true, false);
        QTravexGroup* g = add(model, "g");
        g->setOwnerData(&owner);
        add(model, "h", false, false);
        // The exact text layout of the dump. %1 and %2 are the two group ids and %3 is the data
        // root, which both groups share as their path. The inactive "h" has no folder and prints
        // its missing owner as <NULL>.
        QCOMPARE(model.dumpState(),
                 QStringLiteral("  GROUP LIST  \n   Total Count: 2\n  My groups:   1\n  Favorites:   0\n  Locations:   1\n"
                                " GROUP ID: %1\n    - name: g\n    - path: %3\n    - type: Group\n    - owner: Ann O\n"
                                "  PathExist: 1  Favorite: 0  Location: 0  Active: 1  Loaded: 0 CanEdit: 1 IsMy: 1 "
                                "ReqSend: 0 IndexModel: 0\n"
                                " GROUP ID: %2\n    - name: h\n    - path: %3\n    - type: Group\n    - owner: <NULL>\n"
                                "  PathExist: 0  Favorite: 0  Location: 0  Active: 0  Loaded: 0 CanEdit: 0 IsMy: 0 "
                                "ReqSend: 0 IndexModel: 0\n")
                     .arg(g->id())
                     .arg(model.getGroupByName("h")->id())
                     .arg(travexFolderPath()));
    }

    void favouritesRoundTripAndRestore()
    {
        auto model = std::make_unique<QTravexGroupModel>();
        QTravexFavoritesModel favorites;
        ModelTester tester(&favorites);
        connect(model.get(), &QTravexGroupModel::addToFavoritesSignal, &favorites,
                &QTravexFavoritesModel::addToFavorites);
        QTravexGroup* beta = add(*model, "beta");
        QTravexGroup* alpha = add(*model, "Alpha");
        QTravexGroup* gamma = add(*model, "gamma");
        QSignalSpy favChanged(model.get(), &QTravexGroupModel::favoritesChanged);

        model->addToFavorites(beta);
        model->addToFavorites(gamma);
        // alpha goes in twice, through addFav and through addToFavorites, yet it gets one row.
        // favoritesChanged fires once per distinct group (3).
        model->addFav(alpha);  // the same way in
        model->addToFavorites(alpha);
        QCOMPARE(rowNames(favorites), QStringList({"Alpha", "beta", "gamma"}));
        // The panel sorts by name, while favoriteGroups keeps the order in which the groups were
        // added.
        QCOMPARE(names(model->favoriteGroups()), QStringList({"beta", "gamma", "Alpha"}));
        QCOMPARE(favChanged.count(), 3);
        // A favourite stays in the workgroup list, where its star shows it.
        QCOMPARE(model->rowCount(), 3);
        QVERIFY(alpha->isFavorite());
        QCOMPARE(settingsGroup(kSettingsGroupFavorites).keys(), QStringList({"Alpha", "beta", "gamma"}));
        QCOMPARE(settingsGroup(kSettingsGroupFavorites).value("beta"), QStringLiteral("yes"));
        QCOMPARE(favorites.findGroup(beta->id()), beta);

        // removeFromFavorites keeps the settings entry; delFromFavorites and delFav drop it.
        favorites.removeFromFavorites(1);
        QVERIFY(!beta->isFavorite());
        QCOMPARE(rowNames(favorites), QStringList({"Alpha", "gamma"}));
        QVERIFY(settingsGroup(kSettingsGroupFavorites).contains("beta"));
        favorites.delFromFavorites(gamma->id());
        QVERIFY(!gamma->isFavorite());
        QVERIFY(!settingsGroup(kSettingsGroupFavorites).contains("gamma"));
        model->delFav(alpha);
        QCOMPARE(favorites.rowCount(), 0);
        QVERIFY(!settingsGroup(kSettingsGroupFavorites).contains("Alpha"));
        QVERIFY(model->favoriteGroups().isEmpty());
        // Once the panel is empty, out-of-range rows and unknown ids are ignored.
        favorites.removeFromFavorites(-1);
        favorites.removeFromFavorites(0);
        favorites.qmlSelectGroup(3);
        favorites.delFromFavorites(12345);

        // Restore at the next start: "beta" was kept; a stored name without a group is ignored.
        setSettingValue(kSettingsGroupFavorites, "vanished", "yes");
        // A new model stands for the next start. It needs its own connection to the panel, because
        // the old one went with the deleted model.
        model.reset(new QTravexGroupModel);
        connect(model.get(), &QTravexGroupModel::addToFavoritesSignal, &favorites,
                &QTravexFavoritesModel::addToFavorites);
        QTravexGroup* restored = add(*model, "beta");
        add(*model, "other");
        // Only stored names that match a group are restored: "beta" comes back, while "vanished"
        // and the unstored "other" do not.
        model->loadFavorites();
        QCOMPARE(rowNames(favorites), QStringList({"beta"}));
        QVERIFY(restored->isFavorite());

        QSignalSpy open(&favorites, &QTravexFavoritesModel::openGroupLocation);
        QSignalSpy changed(&favorites, &QTravexFavoritesModel::changeGroupSignal);
        favorites.qmlSelectGroup(0);
        QCOMPARE(open.last().at(0).toString(), travexFolderPath() + "beta/");
        QCOMPARE(changed.last().at(0).value<QTravexGroup*>(), restored);

        // The group goes without the core taking it out first: no row outlives it.
        model->removeGroup(restored);
        QCOMPARE(favorites.rowCount(), 0);
        // Deleting the model deletes its groups too, and the panel still holds no rows afterwards.
        model.reset();
        QCOMPARE(favorites.rowCount(), 0);
    }
};

TRAVEX_QTEST_MAIN(TestQTravexGroupModel)
#include "tst_qtravexgroupmodel.moc"
