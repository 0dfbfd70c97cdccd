// The main screen and its left panel in a real window over the real core and the fake cloud: the four
// sections, their rows and menus, the notification list and adding members.

#include "mainscreenfixture.h"

#include "fakecloudagent.h"
#include "qtravexcontact.h"
#include "qtravexnotification.h"

#include <QSignalSpy>

// Drives the main screen through one shared fixture, f, which initTestCase sets up once with the
// fake cloud and a logged-in session. Every test slot then runs in the same window and starts from
// whatever the slots before it left behind. The private helpers read the screen back: items by
// object name, the entries of the open row menu, the item the overlay loader holds, and the
// left-panel rows whose current property is true. The slots act through clicks, typing, hovering
// and invokeMethod on the root item or the system object, then wait with QTRY_ macros for the QML
// side to follow. Several slots undo their own changes (badge count, bookmark, copying state, open
// overlays), and the later slots add users and groups to the fake cloud that stay for the rest of
// the run.
class MainScreenTest : public QObject
{
    Q_OBJECT

    MainScreenFixture f;
    // Id of the extra contact created in initTestCase; it stays 0 until then and is read only by
    // the contact-search slot.
    std::uint64_t aliceId = 0;

    QTravexGroup* group(const char* name) const
    {
        // Looks the group up by display name in the core's group model; callers that call a method
        // on the result directly assume the group is already in the model.
        return f.system->getGroupModel()->getGroupByName(QString::fromLatin1(name));
    }
    // The entries of the open row menu, in order.
    QStringList menuEntries() const
    {
        QStringList texts;
        QQuickItem* menu = f.find(QStringLiteral("popupMenu"));
        // An absent or hidden popupMenu yields an empty list, which is how the slots check that no
        // menu is open.
        if (!menu || !menu->isVisible())
            return texts;
        // Each entry is a map and only its text key is kept, so the slots compare menus by their
        // visible wording and in order.
        for (const QVariant& entry : menu->property("entries").toList())
            texts << entry.toMap().value(QStringLiteral("text")).toString();
        return texts;
    }
    void openMenuOf(const QString& row)
    {
        // QVERIFY2 and QTRY_VERIFY here return only from this helper, not from the calling slot;
        // the failure is still recorded.
        QQuickItem* item = f.waitFind(row);
        QVERIFY2(item, qPrintable(row));
        f.click(item, Qt::RightButton);
        // Waits until the menu is visible and lists at least one entry, so callers can click an
        // entry right away.
        QTRY_VERIFY(!menuEntries().isEmpty());
    }
    void closeMenu()
    {
        QMetaObject::invokeMethod(f.find(QStringLiteral("popupMenu")), "close");
    }
    QQuickItem* overlayItem() const
    {
        QQuickItem* loader = f.find(QStringLiteral("overlayLoader"));
        // Null means either no loader or nothing loaded into it; the slots read both as no overlay
        // open.
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    // Slots call this on their way out so that the next slot starts with no overlay over the
    // screen.
    void closeOverlay() { f.call("closeOverlay"); }

    // The rows of the left panel that read as current.
    QStringList currentRows() const
    {
        QStringList rows;
        // Walks every item under leftPanel breadth-first; the comparisons against one-row lists
        // also catch two rows reading as current at once.
        QList<QQuickItem*> stack{f.find(QStringLiteral("leftPanel"))};
        while (!stack.isEmpty()) {
            QQuickItem* item = stack.takeFirst();
            // A missing leftPanel puts a single null on the stack, and skipping it gives an empty
            // list.
            if (!item)
                continue;
            const QString name = item->objectName();
            // Only the four row kinds of the panel count; any other item that carries a current
            // property is ignored.
            if ((name.startsWith(QStringLiteral("group_")) || name.startsWith(QStringLiteral("favorite_")) ||
                 name.startsWith(QStringLiteral("location_")) || name.startsWith(QStringLiteral("device_"))) &&
                item->property("current").toBool())
                rows << name;
            stack << item->childItems();
        }
        return rows;
    }
    QStringList shownGroupRow() const
    {
        // Builds the row name the panel should highlight for the group in the root's groupObj;
        // with no group shown the list is empty, which matches currentRows() when nothing is
        // highlighted.
        auto* shown = qobject_cast<QTravexGroup*>(f.root()->property("groupObj").value<QObject*>());
        return shown ? QStringList{QStringLiteral("group_") + shown->displayName()} : QStringList();
    }

    // A hover text shown anywhere in the window.
    bool aToolTipShows() const
    {
        // Searches the whole window from the content item, not just the panel, since a hover text
        // is not a child of the item it describes.
        QList<QQuickItem*> stack{f.view->contentItem()};
        while (!stack.isEmpty()) {
            QQuickItem* item = stack.takeFirst();
            if (item->objectName() == QStringLiteral("toolTip") && item->isVisible())
                return true;
            stack << item->childItems();
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // The fake cloud must be running before any data is added to it or any login is tried.
        QVERIFY(f.cloud.start());
        // A group of Bob's that Ada belongs to: its menu offers leaving, not deleting.
        const auto bobsGroup = f.cloud.cloud.AddGroup(f.cloud.bobId, "Garden");
        f.cloud.cloud.SetMembership(bobsGroup, f.cloud.adaId, 2);
        // A contact who comes after Bob but sorts before him: the contacts screen's rows are not the model's.
        aliceId = f.cloud.cloud.AddUser("alice@example.com", "alice-pw", "Alice", "Archer");
        f.cloud.cloud.SetContact(f.cloud.adaId, aliceId, 2);
        // A failure here fails initTestCase, and Qt Test then skips every slot; all of them rely
        // on this session.
        QVERIFY(f.startLoggedIn());
    }
    void cleanupTestCase() { f.stop(); }

    void sectionsShowTheModelsAndFold()
    {
        // The four section headers are checked at once, while rows that come from models are
        // waited for below.
        for (const char* name : {"sectionBookmarks", "sectionGroups", "sectionFolders", "sectionDevices"})
            QVERIFY2(f.find(QString::fromLatin1(name)), name);
        QVERIFY(f.waitFind(QStringLiteral("group_Team")));
        QVERIFY(f.waitFind(QStringLiteral("group_Lab")));
        QVERIFY(f.waitFind(QStringLiteral("group_Garden")));
        QVERIFY(f.waitFind(QStringLiteral("device_Dazavizav")));
        f.grab(QStringLiteral("main-screen"));

        // Two clicks on the header fold and then unfold the Groups section, so the later slots
        // find the group rows visible again.
        QQuickItem* groups = f.find(QStringLiteral("sectionGroups"));
        f.click(groups);
        QTRY_VERIFY(!MainScreenFixture::shown(f.find(QStringLiteral("group_Team"))));
        f.click(groups);
        QTRY_VERIFY(MainScreenFixture::shown(f.find(QStringLiteral("group_Team"))));
    }

    void groupBadgeCountsUpToNine()
    {
        QTravexGroup* lab = group("Lab");
        QVERIFY(lab);
        // Pairs of count and expected badge text. Zero gives empty text and a hidden badge, and
        // any count above nine reads 9+, so 10 and 12 both give 9+.
        const QList<QPair<int, QString>> cases = {{0, ""}, {1, "1"}, {9, "9"}, {10, "9+"}, {12, "9+"}};
        for (const auto& c : cases) {
            lab->setNotificationsCount(c.first);
            QQuickItem* row = f.find(QStringLiteral("group_Lab"));
            QQuickItem* badge = f.find(QStringLiteral("badge"), row);
            QVERIFY(badge);
            // QTRY waits for the binding to follow the model; visibility is then checked at once
            // and must match whether the text is empty.
            QTRY_COMPARE(row->property("badgeText").toString(), c.second);
            QCOMPARE(badge->isVisible(), !c.second.isEmpty());
        }
        // Resets the count so that Lab carries no badge in later slots.
        lab->setNotificationsCount(0);
    }

    void groupMenusDependOnOwnership()
    {
        openMenuOf(QStringLiteral("group_Team"));
        // Team's menu ends with Delete Group while Garden, Bob's group, ends with Leave Group; the
        // entries are compared in order.
        QCOMPARE(menuEntries(), QStringList({"Add to Bookmarks", "Delete Local Files", "Delete Group"}));
        f.grab(QStringLiteral("group-menu"));
        closeMenu();
        openMenuOf(QStringLiteral("group_Garden"));
        QCOMPARE(menuEntries(), QStringList({"Add to Bookmarks", "Delete Local Files", "Leave Group"}));

        // Leaving asks first, with the text of a removal.
        f.click(f.waitFind(QStringLiteral("menuEntry_Leave Group")));
        QTRY_VERIFY(overlayItem() != nullptr);
        // The question is compared word for word, since leaving reuses the text of a deletion.
        QCOMPARE(overlayItem()->property("msg").toString(),
                 QStringLiteral("This group and data inside will be deleted from all your devices. This action can not be "
                                "undone."));
        f.grab(QStringLiteral("leave-group-question"));
        // Closes the question without answering, so Ada stays in Garden for the members slot.
        closeOverlay();
    }

    // An empty BOOKMARKS section says what goes there, until a group is bookmarked.
    void bookmarksComeAndGoThroughTheMenus()
    {
        QVERIFY(f.waitFind(QStringLiteral("bookmarksHint")));
        openMenuOf(QStringLiteral("group_Team"));
        f.click(f.waitFind(QStringLiteral("menuEntry_Add to Bookmarks")));
        // Bookmarking adds a favorite_ row and sets the group's flag in the model; both are
        // checked.
        QQuickItem* bookmark = f.waitFind(QStringLiteral("favorite_Team"));
        QVERIFY(bookmark);
        QVERIFY(group("Team")->isFavorite());
        QTRY_VERIFY(f.findShown(QStringLiteral("bookmarksHint")) == nullptr);

        openMenuOf(QStringLiteral("favorite_Team"));
        // The bookmark row's menu swaps Add to Bookmarks for Remove Bookmark and keeps the group's
        // other entries.
        QCOMPARE(menuEntries(), QStringList({"Remove Bookmark", "Delete Local Files", "Delete Group"}));
        f.click(f.waitFind(QStringLiteral("menuEntry_Remove Bookmark")));
        // Removal takes the favorite_ row out of the tree, and Team ends unbookmarked as it
        // started.
        QTRY_VERIFY(f.find(QStringLiteral("favorite_Team")) == nullptr);
        QVERIFY(!group("Team")->isFavorite());
        QVERIFY(f.waitFind(QStringLiteral("bookmarksHint")));
    }

    void onlyOneRowOfTheFourListsIsCurrent()
    {
        // A group row, then a folder row: after the second click only the folder row may read as
        // current.
        f.click(f.waitFind(QStringLiteral("group_Lab")));
        QTRY_VERIFY(f.find(QStringLiteral("group_Lab"))->property("current").toBool());
        QQuickItem* home = f.waitFind(QStringLiteral("location_home"));
        QVERIFY(home);
        f.click(home);
        QTRY_VERIFY(f.find(QStringLiteral("location_home"))->property("current").toBool());
        QVERIFY(!f.find(QStringLiteral("group_Lab"))->property("current").toBool());
    }

    void switchingGroupsCountsUnreadForThePreviousOne()
    {
        // Lab is opened and its unread flag cleared while it shows; switching to Team must set the
        // flag again for the group just left.
        f.click(f.waitFind(QStringLiteral("group_Lab")));
        QTRY_COMPARE(f.root()->property("groupObj").value<QObject*>(), static_cast<QObject*>(group("Lab")));
        group("Lab")->timelineModel()->setUnreadFlag(false);
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_COMPARE(f.root()->property("groupObj").value<QObject*>(), static_cast<QObject*>(group("Team")));
        QVERIFY(group("Lab")->timelineModel()->unreadFlag());
    }

    void membersMayBeRemovedByTheOwnerOrThemselves()
    {
        // Each case names a group, the text its members link must read, and the two member rows to
        // hover.
        struct Case
        {
            const char* group;
            const char* link;
            QString ada, bob;  // whether each row offers removal under the pointer
            bool adaRemovable, bobRemovable;
        };
        // In Team the link reads Edit members and only Bob's row offers removal; in Garden it
        // reads Show members and only Ada's does.
        const QList<Case> cases = {
            {"Team", "Edit members", "Ada Lovelace", "Bob Baker", false, true},
            {"Garden", "Show members", "Ada Lovelace", "Bob Baker", true, false},
        };
        for (const Case& c : cases) {
            f.click(f.waitFind(QStringLiteral("group_") + QString::fromLatin1(c.group)));
            // Waits for the switch before looking for the link, so that the link found belongs to
            // the group now shown.
            QTRY_COMPARE(f.root()->property("groupObj").value<QObject*>(), static_cast<QObject*>(group(c.group)));
            QQuickItem* link = f.waitFind(QStringLiteral("membersButton"));
            QVERIFY(link);
            QTRY_COMPARE(link->property("text").toString(), QString::fromLatin1(c.link));
            f.click(link);
            for (const auto& row : {qMakePair(c.ada, c.adaRemovable), qMakePair(c.bob, c.bobRemovable)}) {
                // Member rows get up to 10 seconds; a missing row is captured as members-missing
                // before QVERIFY2 fails.
                QQuickItem* item = f.waitFind(QStringLiteral("member_") + row.first, 10000);
                if (!item)
                    f.grab(QStringLiteral("members-missing"));
                QVERIFY2(item, qPrintable(row.first));
                // Removal is offered only under the pointer, so each row is hovered first and the
                // check waits on findShown.
                f.hover(item);
                QTRY_COMPARE(f.findShown(QStringLiteral("removeMember"), item) != nullptr, row.second);
            }
            f.grab(QStringLiteral("members-") + QString::fromLatin1(c.group));
            f.click(f.waitFind(QStringLiteral("closeMembers")));
            // The members view must be gone before the next case clicks another group.
            QTRY_VERIFY(f.find(QStringLiteral("editGroupMembers")) == nullptr);
        }
    }

    void copyingBlocksTheWindow()
    {
        // Sets the system's copying state by name through the meta-object, with a bool argument.
        QMetaObject::invokeMethod(f.system.get(), "copying", Q_ARG(bool, true));
        QQuickItem* box = f.waitFind(QStringLiteral("copyingBox"));
        QVERIFY(box);
        f.grab(QStringLiteral("copying"));
        // A click on a group goes nowhere while the copy runs.
        QObject* before = f.root()->property("groupObj").value<QObject*>();
        // A raw mouse click at the row's centre goes to whatever item lies on top there, so the
        // copying box can take it.
        QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, f.centre(f.find(QStringLiteral("group_Lab"))));
        // A fixed wait, since a blocked click gives nothing to wait for.
        QTest::qWait(100);
        QCOMPARE(f.root()->property("groupObj").value<QObject*>(), before);
        // Ends the copy so that later slots have a usable window.
        QMetaObject::invokeMethod(f.system.get(), "copying", Q_ARG(bool, false));
        QTRY_VERIFY(f.findShown(QStringLiteral("copyingBox")) == nullptr);
    }

    // The contact chosen is the one selected, in the sorted list the screen shows; while the screen shows
    // only those online, an offline contact chosen brings all of them back.
    void contactChosenInTheSearchMovesTheSelectionOnly()
    {
        QTravexContact* bob = f.system->getContactModel()->getContact(f.cloud.bobId);
        QVERIFY(bob);
        QVERIFY(f.system->getContactModel()->getContact(aliceId));
        // Bob's row differs between the contact model and the filter model the screen shows, so
        // picking the model's row in the list would select another contact.
        QVERIFY(f.system->getContactModel()->getIndex(f.cloud.bobId) != f.system->getContactFilterModel()->getIndex(f.cloud.bobId));
        // The contact of the row the list selects, in the filter the list shows.
        const auto selected = [this](const QPointer<QQuickItem>& list) -> QObject* {
            if (!list)
                return nullptr;
            // Maps the list's currentIndex through the filter model the list shows, then reads the
            // contact object from that row.
            const QModelIndex row = f.system->getContactFilterModel()->index(list->property("currentIndex").toInt(), 0);
            return row.data(QTravexContactModel::ObjectRole).value<QObject*>();
        };
        // The contact goes in wrapped in a QVariant, the form in which QML receives objects.
        QMetaObject::invokeMethod(f.root(), "openSearchResult", Q_ARG(QVariant, QVariant::fromValue<QObject*>(bob)));
        QQuickItem* screen = f.waitFind(QStringLiteral("contactMain"));
        QVERIFY(screen);
        QPointer<QQuickItem> list = f.waitFind(QStringLiteral("contactsList"));
        QTRY_COMPARE(selected(list), static_cast<QObject*>(bob));
        // Clears the selection so that the second open has to set it again.
        list->setProperty("currentIndex", -1);
        // Switches the screen to a filter under which Bob, who is offline, has no row; the wait
        // confirms both.
        QMetaObject::invokeMethod(screen, "setFilter", Q_ARG(QVariant, 258));
        QTRY_VERIFY(!bob->isOnline() && f.system->getContactFilterModel()->getIndex(f.cloud.bobId) == -1);
        QMetaObject::invokeMethod(f.root(), "openSearchResult", Q_ARG(QVariant, QVariant::fromValue<QObject*>(bob)));
        // The second open reuses the same contacts screen, so the list pointer held above stays
        // valid.
        QCOMPARE(f.waitFind(QStringLiteral("contactMain")), screen);
        QTRY_COMPARE(selected(list), static_cast<QObject*>(bob));
        // The filter role has changed from the one set above, which lets Bob's row come back.
        QCOMPARE(screen->property("filterRole").toInt(), 257);
        // Leaving for the files view removes the contacts screen from the tree.
        f.call("showFilesView");
        QTRY_VERIFY(f.find(QStringLiteral("contactMain")) == nullptr);
    }

    void deviceMenusAndTheBoxPlaceholder()
    {
        // The box placeholder has no menu: a right click on it opens nothing, checked after a
        // short fixed wait.
        QQuickItem* box = f.waitFind(QStringLiteral("device_Dazavizav"));
        QVERIFY(box);
        QVERIFY(!box->property("hasMenu").toBool());
        f.click(box, Qt::RightButton);
        QTest::qWait(100);
        QVERIFY(menuEntries().isEmpty());

        QQuickItem* devices = f.find(QStringLiteral("devicesList"));
        QVERIFY(devices);
        QQuickItem* computer = nullptr;
        // The other device is found among the siblings of devicesList; the loop keeps the last
        // device_ row that is not the box.
        for (QQuickItem* child : devices->parentItem()->childItems())
            if (child->objectName().startsWith(QStringLiteral("device_")) && child != box)
                computer = child;
        QVERIFY(computer);
        // A device other than the box has no screen: a click leaves the current row naming what the centre
        // shows.
        QQuickItem* panel = f.find(QStringLiteral("leftPanel"));
        const QString listBefore = panel->property("currentList").toString();
        f.click(computer);
        QTest::qWait(100);
        // The panel's currentList must not change, and the clicked device must not read as
        // current.
        QCOMPARE(panel->property("currentList").toString(), listBefore);
        QVERIFY(!computer->property("current").toBool());
        f.click(computer, Qt::RightButton);
        QTRY_COMPARE(menuEntries(), QStringList({"Edit device name", "Remove device"}));

        // Renaming: the dialog starts with the current name; the new one comes back from the service.
        const QString oldName = computer->property("name").toString();
        f.click(f.waitFind(QStringLiteral("menuEntry_Edit device name")));
        QQuickItem* field = f.waitFind(QStringLiteral("addMessageViewField"));
        QVERIFY(field);
        QCOMPARE(field->property("text").toString(), oldName);
        field->setProperty("text", QStringLiteral("Desk upstairs"));
        f.grab(QStringLiteral("edit-device-name"));
        f.click(f.waitFind(QStringLiteral("addMessageViewAccept")));
        // Waits up to 10 seconds for a row named after the new text.
        QVERIFY(f.waitFind(QStringLiteral("device_Desk upstairs"), 10000));

        // The placeholder leads to the box screen, not paired.
        f.click(box);
        QQuickItem* pair = f.waitFind(QStringLiteral("boxPair"));
        QVERIFY(pair);
        QVERIFY(f.root()->property("isDazaviZavActive").toBool());
        f.grab(QStringLiteral("box-pair"));
        // On the box screen the footer is either hidden or collapsed to zero height.
        QVERIFY(!MainScreenFixture::shown(f.find(QStringLiteral("footer"))) ||
                f.find(QStringLiteral("footer"))->height() == 0);
        // Choosing a group leaves the box screen and brings back the files view.
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_VERIFY(f.waitFind(QStringLiteral("filesView")));
        QVERIFY(!f.root()->property("isDazaviZavActive").toBool());
    }

    void notificationListAnswersAndSizes()
    {
        QTravexNotificationModel* notes = f.system->getNotificationModel();
        QTravexContact* bob = f.system->getContactModel()->getContact(f.cloud.bobId);
        QVERIFY(bob);
        // One type-4 notification tied to Bob, whose text mixes bold, an already escaped tag and
        // italic tags, then three type-0 notes with no contact.
        notes->reciveNotification(4, QStringLiteral("<b>Bob &lt;img&gt;</b> <i>invites</i> you"), bob);
        for (int i = 0; i < 3; ++i)
            notes->reciveNotification(0, QStringLiteral("note %1").arg(i));
        QVERIFY(notes->unReadNotifications() > 0);
        // The bell's badge counts them until the list is opened from the bell.
        QQuickItem* badge = f.waitFind(QStringLiteral("notificationBadge"));
        QVERIFY(badge);
        QTRY_COMPARE(f.find(QStringLiteral("notificationBadgeText"))->property("text").toString(),
                     QString::number(notes->unReadNotifications()));
        f.grab(QStringLiteral("notification-badge"));

        // Opening the list from the bell marks everything read, and the badge goes with it.
        f.click(f.waitFind(QStringLiteral("toolbarNotifications")));
        QQuickItem* box = f.waitFind(QStringLiteral("notificationBox"));
        QVERIFY(box);
        QTRY_COMPARE(notes->unReadNotifications(), 0);
        QTRY_VERIFY(f.findShown(QStringLiteral("notificationBadge")) == nullptr);
        // As high as its rows: the invitation (75, with its buttons) and three notes (50 each), in a 1-pixel frame.
        QTRY_COMPARE(box->height(), 75.0 + 3 * 50.0 + 2.0);
        f.grab(QStringLiteral("notifications"));

        // The invitation's text keeps the bold name, never the peer's own tags.
        QString text;
        // Searches the box's tree for the text item holding Bob's name; if several match, the last
        // one found wins.
        QList<QQuickItem*> stack{box};
        while (!stack.isEmpty()) {
            QQuickItem* item = stack.takeFirst();
            if (item->objectName() == QStringLiteral("notificationText") && item->property("text").toString().contains("Bob"))
                text = item->property("text").toString();
            stack << item->childItems();
        }
        // The bold stays, the italic tags come out escaped, and the already escaped &lt;img&gt;
        // stays escaped only once.
        QCOMPARE(text, QStringLiteral("<b>Bob &lt;img&gt;</b> &lt;i&gt;invites&lt;/i&gt; you"));

        QQuickItem* accept = f.waitFind(QStringLiteral("acceptButton"));
        QVERIFY(accept);
        f.click(accept);
        // Answering removes the buttons, and the model records the answer on the notification.
        QTRY_VERIFY(f.findShown(QStringLiteral("acceptButton")) == nullptr);
        // Newest first: the invitation is the last row.
        auto* invitation = qobject_cast<QTravexNotification*>(notes->index(3).data().value<QObject*>());
        QVERIFY(invitation && invitation->type() == 4 && invitation->answer());

        // A click beside the list closes it.
        QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 600));
        QTRY_VERIFY(f.find(QStringLiteral("notificationBox")) == nullptr);
        QVERIFY(!f.root()->property("isNotificationActive").toBool());

        notes->reciveNotification(0, QStringLiteral("note 4"));
        notes->reciveNotification(0, QStringLiteral("note 5"));
        // Reopened through the root rather than the bell. The answered invitation now takes 50
        // like the plain notes, so six rows give 6 × 50 + 2 = 302.
        f.call("showNotifications");
        box = f.waitFind(QStringLiteral("notificationBox"));
        QVERIFY(box);
        QTRY_COMPARE(box->height(), 6 * 50.0 + 2.0);  // six answered or plain items
        closeOverlay();

        // Past 375 pixels the list scrolls.
        for (int i = 6; i < 10; ++i)
            notes->reciveNotification(0, QStringLiteral("note %1").arg(i));
        f.call("showNotifications");
        box = f.waitFind(QStringLiteral("notificationBox"));
        QVERIFY(box);
        QTRY_COMPARE(box->height(), 375.0);
        QQuickItem* list = f.find(QStringLiteral("notificationListView"));
        QVERIFY(list && list->property("contentHeight").toReal() > list->height());
        closeOverlay();
    }

    void addMembersInvitesAnAddressOnceAndFindsContactsByName()
    {
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_COMPARE(f.root()->property("groupObj").value<QObject*>(), static_cast<QObject*>(group("Team")));
        f.call("showAddMembers");
        QQuickItem* field = f.waitFind(QStringLiteral("findContactsField"));
        QVERIFY(field);
        // Before anything is typed, the hint shows.
        QVERIFY(f.waitFind(QStringLiteral("addMembersHint")));

        f.click(field);
        // A name shows matching contacts and no invite button.
        f.type(QStringLiteral("Bob"));
        QVERIFY(f.waitFind(QStringLiteral("addMembersContacts")));
        QVERIFY(f.findShown(QStringLiteral("inviteButton")) == nullptr);
        QVERIFY(f.waitFind(QStringLiteral("contact_Bob Baker")));
        f.grab(QStringLiteral("add-members-contacts"));

        // Clearing the text directly and then typing an address switches from the contacts to the
        // invite button.
        field->setProperty("text", QString());
        f.type(QStringLiteral("new.person@example.org"));
        QQuickItem* invite = f.waitFind(QStringLiteral("inviteButton"));
        QVERIFY(invite);
        QVERIFY(f.findShown(QStringLiteral("addMembersContacts")) == nullptr);
        // Counts the session's confirmInvitation signals, one for each invitation confirmed.
        QSignalSpy confirmed(f.system->getSession(), SIGNAL(confirmInvitation(bool)));
        f.click(invite);
        // A second click right after the first must not send again; the extra 300 ms after the
        // first confirmation gives a second one time to arrive before the count must be exactly
        // one.
        f.click(invite);
        QTRY_VERIFY_WITH_TIMEOUT(confirmed.count() >= 1, 10000);
        QTest::qWait(300);
        QCOMPARE(confirmed.count(), 1);
        QVERIFY(f.waitFind(QStringLiteral("inviteSent")));
        f.grab(QStringLiteral("add-members-invite"));
        // After the pause the button takes a click again.
        QTest::qWait(1400);
        QVERIFY(!f.root()->property("isNotificationActive").toBool());
        closeOverlay();
        QTRY_VERIFY(f.find(QStringLiteral("findContactsField")) == nullptr);
        // No warnings may have been collected during the slot.
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }

    // A workgroup invitation from someone who is no contact is answered from the notification list, and the
    // group joins the left panel; a member the owner invites reads as invited in the member list until he
    // accepts.
    void invitationsAreAnsweredInTheListAndShownInTheMembers()
    {
        const std::string own = f.system->getSession()->deviceHash().toStdString();
        // Waits for the router to report this session's device online before another user acts on
        // the cloud.
        QTRY_VERIFY_WITH_TIMEOUT(f.cloud.router->IsOnline(own), 10000);
        const std::uint64_t finn = f.cloud.cloud.AddUser("finn@example.com", "finn-pw", "Finn", "Field");
        const std::uint64_t kites = f.cloud.cloud.AddGroup(finn, "Kites");
        // Finn acts as a separate client against the same cloud and the same user-data host.
        FakeCloudAgent finnAgent(f.cloud.cloud, finn, f.cloud.userData->Host(), f.cloud.userData->PortText());
        // SetUserGroup must return 0; the group then shows up in the model before Ada has
        // answered.
        QCOMPARE(finnAgent.SetUserGroup(kites, f.cloud.adaId, 1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.system->getGroupModel()->getGroup(kites), 10000);

        f.call("showNotifications");
        // notification_0 is the newest row, the invitation just pushed.
        QQuickItem* newest = f.waitFind(QStringLiteral("notification_0"));
        QVERIFY(newest);
        QTRY_VERIFY(f.findShown(QStringLiteral("acceptButton"), newest));
        f.grab(QStringLiteral("notification-group-invitation"));
        f.click(f.findShown(QStringLiteral("acceptButton"), newest));
        QVERIFY(f.waitFind(QStringLiteral("group_Kites"), 10000));
        // After acceptance, the fake cloud holds Ada's membership of Kites at 2.
        QCOMPARE(*f.cloud.cloud.Membership(kites, f.cloud.adaId), 2);
        closeOverlay();

        // The call's result is expected to be false here; what is checked below is how Bob then
        // reads in Lab's member list.
        QVERIFY(!f.system->qmlAddUserToGroup(f.cloud.labId, f.cloud.bobId));
        f.click(f.waitFind(QStringLiteral("group_Lab")));
        QTRY_COMPARE(f.root()->property("groupObj").value<QObject*>(), static_cast<QObject*>(group("Lab")));
        f.click(f.waitFind(QStringLiteral("membersButton")));
        // The list may make its rows anew when the members change: the row is looked up each time.
        const auto bobText = [this] {
            QQuickItem* row = f.find(QStringLiteral("member_Bob Baker"));
            QQuickItem* name = row ? f.find(QStringLiteral("memberName"), row) : nullptr;
            return name ? name->property("text").toString() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(bobText(), QStringLiteral("Bob Baker (invited)"), 10000);
        f.grab(QStringLiteral("members-invited"));
        FakeCloudAgent bobAgent(f.cloud.cloud, f.cloud.bobId, f.cloud.userData->Host(), f.cloud.userData->PortText());
        // Bob's own client sets his membership, after which the invited suffix must go.
        QCOMPARE(bobAgent.SetUserGroup(f.cloud.labId, f.cloud.bobId, 2), 0);
        QTRY_COMPARE_WITH_TIMEOUT(bobText(), QStringLiteral("Bob Baker"), 10000);
        f.click(f.waitFind(QStringLiteral("closeMembers")));
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }

    // One selection: the highlighted row is what the centre shows, whatever changed it (a group added above
    // the current one, the box screen closed, a contact opened from the search, a folder shortcut).
    void theHighlightNamesWhatTheCentreShows()
    {
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_COMPARE(currentRows(), QStringList{QStringLiteral("group_Team")});

        // A group that sorts first joins the panel while Team shows.
        const std::string own = f.system->getSession()->deviceHash().toStdString();
        // Same wait as in the previous slot, before Gina's client acts.
        QTRY_VERIFY_WITH_TIMEOUT(f.cloud.router->IsOnline(own), 10000);
        const std::uint64_t gina = f.cloud.cloud.AddUser("gina@example.com", "gina-pw", "Gina", "Gale");
        const std::uint64_t arts = f.cloud.cloud.AddGroup(gina, "Arts");
        FakeCloudAgent ginaAgent(f.cloud.cloud, gina, f.cloud.userData->Host(), f.cloud.userData->PortText());
        QCOMPARE(ginaAgent.SetUserGroup(arts, f.cloud.adaId, 1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.system->getGroupModel()->getGroup(arts), 10000);
        // Accepts directly through the system rather than through the notification list.
        f.system->qmlGroupInvitation(arts, true);
        QVERIFY(f.waitFind(QStringLiteral("group_Arts"), 10000));
        // A fixed pause lets the panel take in the new row before the highlight is compared with
        // the group shown.
        QTest::qWait(300);
        QTRY_COMPARE(currentRows(), shownGroupRow());

        // The box screen and back.
        f.click(f.waitFind(QStringLiteral("device_Dazavizav")));
        QTRY_VERIFY(f.root()->property("isDazaviZavActive").toBool());
        // On the box screen only the box row reads as current.
        QCOMPARE(currentRows(), QStringList{QStringLiteral("device_Dazavizav")});
        f.call("showFilesView");
        QTRY_VERIFY(!f.root()->property("isDazaviZavActive").toBool());
        QTRY_COMPARE(currentRows(), shownGroupRow());

        // A contact from the search: the contacts show, no row of the panel.
        QTravexContact* bob = f.system->getContactModel()->getContact(f.cloud.bobId);
        QMetaObject::invokeMethod(f.root(), "openSearchResult", Q_ARG(QVariant, QVariant::fromValue<QObject*>(bob)));
        QVERIFY(f.waitFind(QStringLiteral("contactMain")));
        // No panel row stands for the contacts screen, so none may read as current.
        QTRY_COMPARE(currentRows(), QStringList());

        // A folder shortcut from the contacts: its files show, and its row.
        f.click(f.waitFind(QStringLiteral("location_home")));
        QTRY_VERIFY(f.find(QStringLiteral("contactMain")) == nullptr);
        QTRY_COMPARE(currentRows(), QStringList{QStringLiteral("location_home")});
        f.click(f.waitFind(QStringLiteral("group_Lab")));
        QTRY_COMPARE(currentRows(), QStringList{QStringLiteral("group_Lab")});
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }

    // Escape closes what is open over the screen: a row menu, a toolbar menu, the notification list, the
    // search results; no hover text opens over an open menu.
    void escapeClosesMenusListsAndTheSearch()
    {
        f.click(f.waitFind(QStringLiteral("group_Lab")));
        QQuickItem* openFolder = f.waitFind(QStringLiteral("openFolderButton"));
        QVERIFY(openFolder);
        // With a row menu open, hovering the open-folder button must show no hover text within 200
        // ms.
        openMenuOf(QStringLiteral("group_Lab"));
        f.hover(openFolder);
        QTest::qWait(200);
        QVERIFY(!aToolTipShows());
        QTest::keyClick(f.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(menuEntries().isEmpty());
        // Moving the pointer off and back on lets the hover text start again now that the menu is
        // closed.
        f.hover(f.waitFind(QStringLiteral("group_Team")));
        f.hover(openFolder);
        QTRY_VERIFY(aToolTipShows());

        f.click(f.waitFind(QStringLiteral("toolbarUserMenuButton")));
        QQuickItem* userMenu = f.waitFind(QStringLiteral("userMenu"));
        // The user menu's opened property is the state that Escape must clear.
        QTRY_VERIFY(userMenu->property("opened").toBool());
        QTest::keyClick(f.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!userMenu->property("opened").toBool());

        f.call("showNotifications");
        QVERIFY(f.waitFind(QStringLiteral("notificationList")));
        QTest::keyClick(f.view.get(), Qt::Key_Escape);
        // Escape on the notification list unloads the overlay.
        QTRY_VERIFY(overlayItem() == nullptr);

        QQuickItem* field = f.waitFind(QStringLiteral("searchField"));
        f.click(field);
        // Typing opens the search mask; Escape must hide it and also empty the field.
        f.type(QStringLiteral("Te"));
        QQuickItem* mask = f.find(QStringLiteral("searchMask"));
        QTRY_VERIFY(mask->isVisible());
        QTest::keyClick(f.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!mask->isVisible());
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }
};

TRAVEX_QTEST_MAIN(MainScreenTest)
#include "tst_mainscreen.moc"
