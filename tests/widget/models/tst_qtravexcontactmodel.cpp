// Contacts, the contact registry and the contact screens' filter, without the core.
#include "logcapture.h"
#include "qtravexcontact.h"
#include "qtravexcontactfilter.h"
#include "qtravexcontactmodel.h"
#include "testenv.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Wraps comma-joined element strings in the top-level object that parseContacts reads, so
// contactsJson("") gives an empty Contacts array.
QString contactsJson(const QString& elements)
{
    return QStringLiteral("{\"Contacts\":[") + elements + QStringLiteral("]}");
}

QString element(qulonglong userId, qulonglong contactId, const QString& first, const QString& last, int status)
{
    return QStringLiteral("{\"userId\":\"%1\",\"contactId\":\"%2\",\"firstName\":\"%3\",\"lastName\":\"%4\","
                          "\"avatarLink\":\"http://a/%1.png\",\"statusId\":\"%5\"}")
        .arg(userId)
        .arg(contactId)
        .arg(first, last)
        .arg(status);
}

// Reads the display name of each row in proxy order, so one comparison checks both which rows pass
// the filter and how they are sorted.
QStringList proxyNames(const QAbstractItemModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, 0).data(QTravexContactModel::DisplayNameRole).toString();
    return names;
}

}  // namespace

class TestQTravexContactModel : public QObject
{
    Q_OBJECT

private slots:
    // Sends logs to the test log directory and opens the "travex" capture that later cases search
    // with Contains.
    void initTestCase()
    {
        testenv::useLogDir();
        LogCapture::Of("travex");
    }

    // The contact counts the nodes it is online from: the first node makes it online, a repeated
    // node is ignored, and removeOnlineNode returns true only when the last node leaves.
    void contactOnlineNodes()
    {
        QTravexContact contact(7, "Ada", "Lovelace", "", true, false);
        QCOMPARE(contact.displayName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(contact.type(), QStringLiteral("Contacts"));
        QSignalSpy online(&contact, &QTravexContact::isOnlineChanged);

        // Removing a node that was never added returns false and changes nothing.
        QVERIFY(!contact.removeOnlineNode("n1"));  // unknown node
        contact.addOnlineNode("n1");
        contact.addOnlineNode("n2");
        // Adding "n1" a second time keeps a single entry, and only the first add changes the
        // state, so the spy has counted 1 so far.
        contact.addOnlineNode("n1");
        QCOMPARE(contact.onlineNodes(), QStringList({"n1", "n2"}));
        QCOMPARE(online.count(), 1);
        QVERIFY(!contact.removeOnlineNode("n1"));  // another node stays
        QVERIFY(contact.isOnline());
        QVERIFY(contact.removeOnlineNode("n2"));   // the last one
        QVERIFY(!contact.isOnline());
        // The second signal comes from the last node leaving, so there is one signal for going
        // online and one for going offline.
        QCOMPARE(online.count(), 2);

        // The last node of a contact already set offline: true, no signal.
        contact.addOnlineNode("n3");
        contact.setIsOnline(false);
        online.clear();
        // The return value reports that the node list became empty, not that the state changed:
        // the contact was already offline, so isOnlineChanged stays silent.
        QVERIFY(contact.removeOnlineNode("n3"));
        QCOMPARE(online.count(), 0);

        contact.setGroup(5, false);
        QVERIFY(contact.isInGroup(5));
        // removeGroup returns how many entries it dropped: 1 the first time and 0 once the group
        // is gone.
        QCOMPARE(contact.removeGroup(5), 1);
        QCOMPARE(contact.removeGroup(5), 0);
        QVERIFY(!contact.isInGroup(5));
    }

    void parseWithInvitationAndKnownIds()
    {
        QTravexContactModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // sendNotification is overloaded, and qOverload picks the (int, QString, QObject*) form
        // whose three arguments this case reads as the kind, the text and the contact.
        QSignalSpy notes(&model, qOverload<int, QString, QObject*>(&QTravexContactModel::sendNotification));
        QSignalSpy count(&model, &QTravexContactModel::countChanged);

        model.parseContacts(contactsJson(element(1, 9, "Ada", "Lovelace", 1) + "," +   // invitation
                                         element(2, 2, "Alan", "Turing", 1) + "," +     // own request: no invite
                                         element(3, 9, "Grace", "Hopper", 2)));
        QCOMPARE(model.rowCount(), 3);
        // countChanged fires once for each added contact, so three rows give three emissions and
        // the last one carries 3.
        QCOMPARE(count.count(), 3);
        QCOMPARE(count.last().at(0).toInt(), 3);
        QVERIFY(model.getContact(1)->isInvite());
        QVERIFY(!model.getContact(2)->isInvite());
        QVERIFY(model.getContact(1)->isMyContact());
        // Only Ada notifies, because she has status 1 and different ids. Alan is his own request
        // and Grace has status 2. The notification has kind 4, and its text wraps the display name
        // in bold tags.
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.at(0).at(0).toInt(), 4);
        QCOMPARE(notes.at(0).at(1).toString(), QStringLiteral("<b>Ada Lovelace</b> invite you to contacts!"));
        QCOMPARE(notes.at(0).at(2).value<QObject*>(), static_cast<QObject*>(model.getContact(1)));

        // A known id is skipped, even with a new status; no notification.
        model.parseContacts(contactsJson(element(3, 9, "Grace", "Renamed", 1)));
        QCOMPARE(model.rowCount(), 3);
        // The name is still "Grace Hopper": an element whose id is already registered is dropped,
        // not merged.
        QCOMPARE(model.getContact(3)->displayName(), QStringLiteral("Grace Hopper"));
        QCOMPARE(notes.count(), 1);

        QCOMPARE(model.index(1).data(QTravexContactModel::DisplayNameRole).toString(), QStringLiteral("Alan Turing"));
        QCOMPARE(model.index(1).data(QTravexContactModel::ObjectRole).value<QObject*>(),
                 static_cast<QObject*>(model.getContact(2)));
        // The model answers only its own roles, so Qt::DisplayRole gives an invalid QVariant.
        QVERIFY(!model.index(1).data(Qt::DisplayRole).isValid());
        // 258 is Qt::UserRole + 2, since Qt::UserRole is 256, and it carries the name "online" in
        // roleNames.
        QCOMPARE(model.roleNames().value(258), QByteArray("online"));
        // getIndex maps a user id to its row in the source model. Alan arrived second, so he is
        // row 1, and an unknown id gives -1.
        QCOMPARE(model.getIndex(2), 1);
        QCOMPARE(model.getIndex(99), -1);
        // The log line shows the display name quoted and the user id in brackets.
        QVERIFY(LogCapture::Of("travex").Contains(" Add to MY Contact:  \"Alan Turing\" [2]"));
    }

    void malformedInputKeepsWhatWasRead()
    {
        QTravexContactModel model;
        // Truncated JSON adds no rows.
        model.parseContacts("{\"Contacts\":[");
        QCOMPARE(model.rowCount(), 0);
        // The middle element has a non-numeric userId and no other fields. Parsing stops there, so
        // Ada stays, Bob after it is never read, and one row remains.
        model.parseContacts(contactsJson(element(1, 1, "Ada", "L", 0) + ",{\"userId\":\"x\"}," +
                                         element(2, 2, "Bob", "B", 0)));
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(LogCapture::Of("travex").Contains("Contact Parse exception"));
    }

    void onlineStateThroughTheModel()
    {
        QTravexContactModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.parseContacts(contactsJson(element(1, 1, "Ada", "L", 2) + "," + element(2, 2, "Bob", "B", 2)));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // For an unknown user id, both calls report nothing changed.
        QVERIFY(!model.setContactNodeOnline(42, "n"));
        QVERIFY(!model.setContactNodeOffline(42, "n"));
        // setContactNodeOnline returns the contact it touched.
        QCOMPARE(model.setContactNodeOnline(2, "n1"), model.getContact(2));
        QVERIFY(model.index(1).data(QTravexContactModel::OnlineRole).toBool());
        // A single dataChanged names only OnlineRole for Bob's row, which is row 1 in arrival
        // order.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{QTravexContactModel::OnlineRole});
        model.setContactNodeOnline(2, "n2");
        // "n2" still keeps Bob online, so removing "n1" returns false.
        QVERIFY(!model.setContactNodeOffline(2, "n1"));
        QVERIFY(model.setContactNodeOffline(2, "n2"));  // last node
        QVERIFY(!model.index(1).data(QTravexContactModel::OnlineRole).toBool());
        // Only two dataChanged in all, one for going online and one for going offline. Adding "n2"
        // and removing "n1" changed no state, so neither emitted.
        QCOMPARE(changed.count(), 2);

        // A node gone offline by its name alone: whoever counted it drops it; the others stay as they are.
        model.setContactNodeOnline(2, "desk");
        model.setContactNodeOnline(2, "laptop");
        model.setContactNodeOnline(1, "other");
        // setNodeOffline returns the contacts that went offline. A node nobody counted gives an
        // empty list.
        QVERIFY(model.setNodeOffline("nobody's").isEmpty());
        // "desk" is dropped from Bob, but "laptop" still counts, so nobody goes offline.
        QVERIFY(model.setNodeOffline("desk").isEmpty());  // the laptop is still on
        QVERIFY(model.getContact(2)->isOnline());
        // Ada keeps "other" and is untouched.
        QCOMPARE(model.setNodeOffline("laptop"), QList<QTravexContact*>{model.getContact(2)});
        QVERIFY(!model.getContact(2)->isOnline());
        QVERIFY(model.getContact(1)->isOnline());

        // A box serves its owner's files; it is not its owner at a computer.
        model.setStorageNode("box");
        // Once a node is named as storage, connecting through it still returns the contact but
        // does not make it online.
        QCOMPARE(model.setContactNodeOnline(2, "box"), model.getContact(2));
        QVERIFY(!model.getContact(2)->isOnline());
        model.setContactNodeOnline(1, "box-later");  // counted before it was known as a box
        // Ada now counts "other" and "box-later". Losing "other" leaves her online through
        // "box-later".
        model.setNodeOffline("other");
        QVERIFY(model.getContact(1)->isOnline());
        // Naming "box-later" as storage afterwards drops it from the contacts that counted it, so
        // Ada goes offline.
        model.setStorageNode("box-later");
        QVERIFY(!model.getContact(1)->isOnline());
    }

    void acceptedRemovedAndDeclinedTexts()
    {
        QTravexContactModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.parseContacts(contactsJson(element(1, 9, "Ada", "L", 1) + "," + element(2, 2, "Bob", "B", 2)));
        auto* outsider = new QTravexContact(3, "Eve", "<i>E</i>", "", false, false);
        // Passing false registers Eve without giving her a row, so rowCount stays 2 and
        // getContact(3) still finds her.
        model.addContact(outsider, false);
        QCOMPARE(model.rowCount(), 2);
        QSignalSpy notes(&model, qOverload<int, QString, QObject*>(&QTravexContactModel::sendNotification));
        notes.clear();

        // Ada was parsed as an invitation. Removing her with true while the invitation stands
        // gives the decline text and drops her row. She stays in the registry but is no longer a
        // contact of the user's own.
        model.onContactRemoved(1, true);  // still an invitation: declined
        QCOMPARE(notes.last().at(1).toString(), QStringLiteral("<b>Ada L</b> decline your invitation !"));
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(model.getContact(1));  // stays registered
        QVERIFY(!model.getContact(1)->isMyContact());

        // Removing Bob with false sends no notification and removes his row.
        model.onContactRemoved(2, false);
        QCOMPARE(notes.count(), 1);
        QCOMPARE(model.rowCount(), 0);

        // Registered but not a row: notifies, removes nothing; the name carries no markup of its own.
        model.onContactRemoved(3, true);
        // The display name is HTML-escaped inside the bold tags, while the log line below keeps
        // the raw text.
        QCOMPARE(notes.last().at(1).toString(),
                 QStringLiteral("<b>Eve &lt;i&gt;E&lt;/i&gt;</b> remove you from contacts!"));
        QVERIFY(LogCapture::Of("travex").Contains(" Contact remove you from contacts:  \"Eve <i>E</i>\" [3]"));

        // Ada is made a contact of the user's own again and the invite flag is forced, so
        // contactActive with true takes the accepted path: a kind 1 notification, and the flag is
        // cleared.
        model.addToMyContacts(model.getContact(1));
        model.getContact(1)->setIsInvite(true);
        model.contactActive(1, true);
        QCOMPARE(notes.last().at(0).toInt(), 1);
        QCOMPARE(notes.last().at(1).toString(), QStringLiteral("<b>Ada L</b> accepted your invitation to contacts!"));
        QVERIFY(!model.getContact(1)->isInvite());
        const int before = notes.count();
        // A call without the flag and a call for the unknown id 77 both send nothing.
        model.contactActive(1);
        model.contactActive(77, true);
        QCOMPARE(notes.count(), before);
        // contactAt gives null for rows out of range on either side.
        QVERIFY(!model.contactAt(-1));
        QVERIFY(!model.contactAt(5));
    }

    void filterByNameAndOnlineSorted()
    {
        QTravexContactModel model;
        QTravexContactFilter filter;
        filter.setSortCaseSensitivity(Qt::CaseInsensitive);  // as the core sets it: lessThan ignores it
        filter.setSourceModel(&model);
        QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The names arrive as "b x", "Carl y" and "B x", so the sort cannot rely on arrival order.
        model.parseContacts(contactsJson(element(1, 1, "b", "x", 2) + "," + element(2, 2, "Carl", "y", 2) + "," +
                                         element(3, 3, "B", "x", 2)));
        // The two spellings of "b x" sit together, uppercase first, ahead of "Carl y".
        QCOMPARE(proxyNames(filter), QStringList({"B x", "b x", "Carl y"}));

        QSignalSpy result(&filter, &QTravexContactFilter::resultCountChanged);
        // Name filtering ignores case: "B X" matches both spellings, and resultCountChanged fires
        // once with a count of 2.
        filter.filterByName("B X");
        QCOMPARE(proxyNames(filter), QStringList({"B x", "b x"}));
        QCOMPARE(filter.resultCount(), 2);
        QCOMPARE(result.count(), 1);
        // Empty text shows every row again and emits resultCountChanged once more.
        filter.filterByName("");
        QCOMPARE(filter.rowCount(), 3);
        QCOMPARE(result.count(), 2);
        filter.filterByName("zz");
        QCOMPARE(filter.rowCount(), 0);
        filter.clearFilter();
        QCOMPARE(filter.rowCount(), 3);
        QCOMPARE(result.count(), 3);
        // Typed text, not a pattern: "(" is a bracket (as a pattern it hid every row), "." is a dot.
        model.parseContacts(contactsJson(element(4, 4, "Ann (work)", "Lee", 2)));
        filter.filterByName("(work");
        QCOMPARE(proxyNames(filter), QStringList({"Ann (work) Lee"}));
        // "." is matched literally, so "b.x" finds no row.
        filter.filterByName("b.x");
        QCOMPARE(filter.rowCount(), 0);
        // Ann is removed so that the later expectations see the first three contacts only.
        model.onContactRemoved(4, false);
        filter.clearFilter();

        // Online: the name pattern does not apply; rows follow the contacts going on and off line.
        filter.filterByName("Carl");
        // With OnlineRole the "Carl" text is ignored and only online contacts pass. None are
        // online yet, so no rows show.
        filter.setFilterContactRole(QTravexContactModel::OnlineRole);
        QCOMPARE(filter.rowCount(), 0);
        model.setContactNodeOnline(1, "n");
        model.setContactNodeOnline(3, "n");
        QCOMPARE(proxyNames(filter), QStringList({"B x", "b x"}));
        // "B x" leaves the proxy as soon as its last node goes offline.
        model.setContactNodeOffline(3, "n");
        QCOMPARE(proxyNames(filter), QStringList({"b x"}));
        // Back on DisplayNameRole, the "Carl" text that was still set applies again.
        filter.setFilterContactRole(QTravexContactModel::DisplayNameRole);
        QCOMPARE(proxyNames(filter), QStringList({"Carl y"}));

        // A renamed contact moves to its place.
        filter.clearFilter();
        // setDisplayName on the contact alone re-sorts the proxy: "A z" moves to the top.
        model.getContact(2)->setDisplayName("A z");
        QCOMPARE(proxyNames(filter), QStringList({"A z", "B x", "b x"}));
    }

    // The row a contact shows at is the filter's (sorted, filtered), which the contacts screen selects;
    // the model keeps the order the contacts came in.
    void filterRowOfAContact()
    {
        QTravexContactModel model;
        QTravexContactFilter filter;
        // With no source model, getIndex gives -1.
        QCOMPARE(filter.getIndex(1), -1);  // no source yet
        filter.setSourceModel(&model);
        model.parseContacts(contactsJson(element(1, 1, "Zoe", "x", 2) + "," + element(2, 2, "Bob", "y", 2) + "," +
                                         element(3, 3, "Al", "z", 2)));
        // Contact 7 is only registered and has no row, so its filter row is -1.
        model.addContact(new QTravexContact(7, "Known", "only", "", false, false), false);
        // Each pair is a user id and its expected proxy row. Sorted as Al, Bob, Zoe, Zoe shows at
        // row 2, although she is row 0 in the model.
        const QList<QPair<qulonglong, int>> shown = {{1, 2}, {2, 1}, {3, 0}, {7, -1}, {99, -1}};
        for (const auto& c : shown)
            QCOMPARE(filter.getIndex(c.first), c.second);
        QCOMPARE(model.getIndex(1), 0);

        filter.setFilterContactRole(QTravexContactModel::OnlineRole);
        model.setContactNodeOnline(1, "n");
        // Under OnlineRole only Zoe passes, so she moves to row 0.
        QCOMPARE(filter.getIndex(1), 0);
        QCOMPARE(filter.getIndex(3), -1);  // hidden by the filter
    }
};

TRAVEX_QTEST_MAIN(TestQTravexContactModel)
#include "tst_qtravexcontactmodel.moc"
