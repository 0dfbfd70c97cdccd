// The centre screens besides the file table: members, contacts, creating a group, and the footer that
// follows whichever of them shows.

#include "mainscreenfixture.h"

#include <QSignalSpy>

// The cases share one fixture window and run in order, each starting on the screen the one before
// left. That is why initTestCase chooses Team and why each case returns to the group's file view
// before it ends.
class CenterScreensTest : public QObject
{
    Q_OBJECT

    MainScreenFixture f;

    // Gives the footer button's text, or an empty string while the footer item is missing or
    // hidden. A comparison with QString() therefore means "no footer shows".
    QString footerText() const
    {
        QQuickItem* footer = f.find(QStringLiteral("footer"));
        if (!footer || !footer->isVisible())
            return QString();
        return f.find(QStringLiteral("footerButton"))->property("text").toString();
    }
    // The item the overlay loader holds now, or null when there is no loader or nothing is loaded.
    // Cases wait for null to know that a dialog has closed.
    QQuickItem* overlayItem() const
    {
        QQuickItem* loader = f.find(QStringLiteral("overlayLoader"));
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }

private slots:
    // Starts the screens and chooses the Team group. The wait for groupObj makes sure every later
    // case finds a chosen group.
    void initTestCase()
    {
        QVERIFY(f.start());
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_VERIFY(f.root()->property("groupObj").value<QObject*>() != nullptr);
    }
    void cleanupTestCase() { f.stop(); }

    // The footer reads "Add files" both for the workgroup and for a local folder shown from a
    // shortcut.
    void footerFollowsTheScreen()
    {
        QTRY_COMPARE(footerText(), QStringLiteral("Add files"));

        // A folder shortcut shows a local folder; the footer then adds its chosen files to the workgroup.
        f.click(f.waitFind(QStringLiteral("location_home")));
        // viewIsLocal must turn true before the footer is read, or the first comparison could
        // still see the group's footer.
        QTRY_VERIFY(f.root()->property("viewIsLocal").toBool());
        QCOMPARE(footerText(), QStringLiteral("Add files"));
        f.grab(QStringLiteral("location"));

        // A workgroup that is a location has no footer.
        QObject* team = f.root()->property("groupObj").value<QObject*>();
        QVERIFY(team);
        // Setting the property on the group object itself drives the footer's binding. It is put
        // back at once, so later cases see an ordinary workgroup again.
        team->setProperty("isLocation", true);
        QTRY_COMPARE(footerText(), QString());
        team->setProperty("isLocation", false);

        // Clicking the group leaves the local folder, and viewIsLocal must turn false before the
        // footer is checked again.
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_VERIFY(!f.root()->property("viewIsLocal").toBool());
        QTRY_COMPARE(footerText(), QStringLiteral("Add files"));
    }

    // The file choosers of "Add files" and of a new folder shortcut open in the user's home, not in the
    // program's working folder.
    void fileChoosersOpenInTheHomeFolder()
    {
        const QUrl home = QUrl::fromLocalFile(QDir::homePath());
        // If the working folder were the home folder, the folder comparison below would pass
        // whichever of the two the choosers used.
        QVERIFY(QDir::currentPath() != QDir::homePath());
        QTRY_COMPARE(footerText(), QStringLiteral("Add files"));
        // Each pair names the control that opens a chooser and the object name of the dialog it
        // opens. Both are looked up by name.
        const struct { const char* control; const char* dialog; } choosers[] = {
            {"footerButton", "addFilesDialog"}, {"add_FOLDERS", "shortcutDialog"}};
        for (const auto& chooser : choosers) {
            // The dialog is found under the root before the click, so the same object is followed
            // from hidden to shown and back.
            QObject* dialog = f.root()->findChild<QObject*>(QString::fromLatin1(chooser.dialog));
            QVERIFY(dialog);
            f.click(f.find(QString::fromLatin1(chooser.control)));
            QTRY_VERIFY2(dialog->property("visible").toBool(), chooser.dialog);
            QCOMPARE(dialog->property("folder").toUrl(), home);
            // reject closes the chooser without a choice, so the next pair starts with no dialog
            // shown.
            QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
            QTRY_VERIFY(!dialog->property("visible").toBool());
        }
    }

    // The members screen of a group the user owns sets both isEditGroupActive and isMyGroupActive,
    // and its footer offers "Add members".
    void membersScreenOfAnOwnGroup()
    {
        f.click(f.waitFind(QStringLiteral("membersButton")));
        QVERIFY(f.waitFind(QStringLiteral("editGroupMembers")));
        QVERIFY(f.root()->property("isEditGroupActive").toBool());
        QVERIFY(f.root()->property("isMyGroupActive").toBool());
        QTRY_COMPARE(footerText(), QStringLiteral("Add members"));
        f.grab(QStringLiteral("members"));

        // The footer's button opens the add-members screen over it.
        f.click(f.waitFind(QStringLiteral("footerButton")));
        QVERIFY(f.waitFind(QStringLiteral("findContactsField")));
        f.grab(QStringLiteral("add-members"));
        // The add-members overlay lies over the members screen, so it is closed first, through the
        // root's function.
        f.call("closeOverlay");

        f.click(f.waitFind(QStringLiteral("closeMembers")));
        // Closing removes the editGroupMembers item and clears isEditGroupActive, and the footer
        // goes back to the file view's "Add files".
        QTRY_VERIFY(f.find(QStringLiteral("editGroupMembers")) == nullptr);
        QVERIFY(!f.root()->property("isEditGroupActive").toBool());
        QTRY_COMPARE(footerText(), QStringLiteral("Add files"));
    }

    void contactsScreenFiltersAndLeavesTheFilterClean()
    {
        f.call("showContacts");
        QQuickItem* title = f.waitFind(QStringLiteral("contactsTitle"));
        QVERIFY(title);
        // The count in the title is the contact model's row count, so the check holds for whatever
        // contacts the fixture loads.
        QCOMPARE(title->property("text").toString(),
                 QStringLiteral("My Contacts (%1)").arg(f.system->getContactModel()->rowCount()));
        QTRY_COMPARE(footerText(), QStringLiteral("Add contact"));
        QVERIFY(f.waitFind(QStringLiteral("contactRow_Bob Baker")));
        f.grab(QStringLiteral("contacts"));

        // After the Online filter is clicked, the filter model's role reads 258. The value is read
        // from the model, not from the screen.
        f.click(f.waitFind(QStringLiteral("filter_Online")));
        QTRY_COMPARE(f.system->getContactFilterModel()->filterContactRole(), 258u);
        f.click(f.waitFind(QStringLiteral("gridMode")));
        QVERIFY(f.waitFind(QStringLiteral("contactsGrid")));
        f.grab(QStringLiteral("contacts-grid"));

        // The footer's button asks for an address; only a valid one is invited, and then the dialog closes.
        f.click(f.waitFind(QStringLiteral("footerButton")));
        QQuickItem* address = f.waitFind(QStringLiteral("addMessageViewField"));
        QVERIFY(address);
        // The spy is made before anything is typed, so it counts only the confirmInvitation
        // signals that come from this dialog.
        QSignalSpy invited(f.system->getSession(), SIGNAL(confirmInvitation(bool)));
        f.click(address);
        f.type(QStringLiteral("not-an-address"));
        QTest::keyClick(f.view.get(), Qt::Key_Return);
        // A refused address gives no signal to wait for, so a fixed wait gives the dialog time to
        // close before the check that it is still shown.
        QTest::qWait(300);
        QVERIFY(f.findShown(QStringLiteral("addMessageViewField")) != nullptr);
        // The field is emptied directly, so the valid address is typed into an empty field and not
        // appended to the refused one.
        address->setProperty("text", QString());
        f.type(QStringLiteral("carol@example.com"));
        f.grab(QStringLiteral("add-contact"));
        f.click(f.waitFind(QStringLiteral("addMessageViewAccept")));
        QTRY_VERIFY(overlayItem() == nullptr);
        // The invitation is confirmed later than the dialog closes, hence the 10 s timeout.
        QTRY_VERIFY_WITH_TIMEOUT(invited.count() == 1, 10000);

        // Leaving the screen puts the filter back to all contacts.
        f.call("showFilesView");
        QTRY_VERIFY(!f.root()->property("isContactActive").toBool());
        // Back on the file view the role reads 257 again, as the comment above says: all contacts.
        QCOMPARE(f.system->getContactFilterModel()->filterContactRole(), 257u);
    }

    // Keys pressed with Control and Alt in the timeline's field go to the core and not into the
    // field. The core then asks whether to change the group's sync mode.
    void serviceKeysReachTheCoreFromATextField()
    {
        f.click(f.waitFind(QStringLiteral("group_Team")));
        // The timeline is turned on through the root property so that its input field exists.
        f.root()->setProperty("isTimeLineActive", true);
        QQuickItem* input = f.waitFind(QStringLiteral("timelineInput"));
        QVERIFY(input);
        f.click(input);
        const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
        for (Qt::Key key : {Qt::Key_Slash, Qt::Key_7, Qt::Key_1, Qt::Key_Return})
            QTest::keyClick(f.view.get(), key, both);
        QQuickItem* question = f.waitFind(QStringLiteral("groupSyncModeChangeMessageBox"));
        QVERIFY(question);
        // The field stays empty, so none of the four keys was typed into it.
        QCOMPARE(input->property("text").toString(), QString());
        f.grab(QStringLiteral("sync-mode-question"));
        f.call("closeOverlay");
        QTRY_VERIFY(overlayItem() == nullptr);
    }

    // While the pointer is on the storage icon, the syncTooltip item's "item" property is set.
    // Moving the pointer onto the group name sets it back to null.
    void storageIconShowsTheSyncTooltipWhileHovered()
    {
        QQuickItem* icon = f.waitFind(QStringLiteral("storageIcon"));
        QVERIFY(icon);
        f.hover(icon);
        QVERIFY(f.waitFind(QStringLiteral("syncTooltip")));
        QTRY_VERIFY(f.find(QStringLiteral("syncTooltip"))->property("item").value<QObject*>() != nullptr);
        f.grab(QStringLiteral("sync-tooltip"));
        f.hover(f.waitFind(QStringLiteral("groupName")));
        QTRY_VERIFY(f.find(QStringLiteral("syncTooltip"))->property("item").value<QObject*>() == nullptr);
    }

    // Each bad name keeps the dialog open and shows its message. A good name closes the dialog,
    // creates the group and makes it the chosen one.
    void createGroupChecksTheName()
    {
        struct Case
        {
            QString name;
            QString message;
        };
        const QString illegal = QStringLiteral("Illegal group name. Do not use special characters.");
        // Two letters, a leading or trailing blank, a slash and markup all get the illegal-name
        // text. "Team" already exists from the fixture, so it gets the taken-name text with the
        // name in bold.
        const QList<Case> cases = {
            {"ab", illegal},
            {" Lead", illegal},
            {"Trail ", illegal},
            {"x/y", illegal},
            {"<b>x</b>", illegal},
            {"Team", "The name <b>Team</b> is already taken. <br>Please choose a different name"},
        };
        for (const Case& c : cases) {
            // The dialog is opened anew for each case, because closeOverlay ends every round.
            f.call("showCreateGroup");
            QQuickItem* field = f.waitFind(QStringLiteral("groupNameField"));
            QVERIFY(field);
            field->setProperty("text", c.name);
            f.click(f.waitFind(QStringLiteral("createGroupAccept")));
            QQuickItem* message = f.waitFind(QStringLiteral("createGroupMessage"));
            QTRY_COMPARE(message->property("text").toString(), c.message);
            // After a refusal the overlay still holds the dialog.
            QVERIFY(overlayItem() != nullptr);
            // Only the first case is saved as an image.
            if (c.name == QStringLiteral("ab"))
                f.grab(QStringLiteral("create-group-illegal"));
            f.call("closeOverlay");
        }
        // A good name creates the group and closes the dialog.
        f.call("showCreateGroup");
        QQuickItem* field = f.waitFind(QStringLiteral("groupNameField"));
        field->setProperty("text", QStringLiteral("Field Notes 2"));
        f.click(f.waitFind(QStringLiteral("createGroupAccept")));
        QTRY_VERIFY(overlayItem() == nullptr);
        // The new group reaches the list asynchronously, so its row is waited for with a 10 s
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(f.findShown(QStringLiteral("group_Field Notes 2")) != nullptr, 10000);
        // The new group is chosen; its sync pop-up waits for the user at the storage icon instead of
        // opening by itself.
        QTRY_VERIFY_WITH_TIMEOUT(f.root()->property("groupObj").value<QObject*>() &&
                                     f.root()->property("groupObj").value<QObject*>()->property("displayName") ==
                                         QStringLiteral("Field Notes 2"),
                                 10000);
        // A fixed wait gives a pop-up that would open by itself time to do so before the two
        // checks below.
        QTest::qWait(300);
        QVERIFY(overlayItem() == nullptr);
        QVERIFY(f.find(QStringLiteral("syncTooltip"))->property("item").value<QObject*>() == nullptr);
        // Any warning the fixture collected during the run fails the case, and all of them are
        // printed in the message.
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }
};

TRAVEX_QTEST_MAIN(CenterScreensTest)
#include "tst_centerscreens.moc"
