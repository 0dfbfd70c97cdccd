// Names, file names and messages that other people chose, full of markup, walked through every screen that
// shows them: no text that renders markup shows their tags, and the window fetches nothing from the
// addresses inside them.

#include "mainscreenfixture.h"

#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QQmlNetworkAccessManagerFactory>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace {

// Every request the screens' engine makes. None is expected: nobody here has an avatar, and the screens'
// own pictures come from the resources.
class RequestLog
{
public:
    // Appends under the mutex, because the engine's network access managers may be used from
    // threads other than the test's.
    void add(const QUrl& url)
    {
        QMutexLocker lock(&m_mutex);
        m_urls << url.toString();
    }
    // Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
    QStringList urls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_urls;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_urls;
};

// Logs each request's URL and then hands the request on unchanged, so a fetch still reaches the
// listener and is counted there as well.
class CountingNam : public QNetworkAccessManager
{
public:
    CountingNam(RequestLog& log, QObject* parent) : QNetworkAccessManager(parent), m_log(log) {}

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        m_log.add(request.url());
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    RequestLog& m_log;
};

// Gives every manager the engine asks for the same log, since the engine may create more than one
// of them.
class CountingNamFactory : public QQmlNetworkAccessManagerFactory
{
public:
    explicit CountingNamFactory(RequestLog& log) : m_log(log) {}
    // The manager is parented to the object the engine passes, which owns it from then on.
    QNetworkAccessManager* create(QObject* parent) override { return new CountingNam(m_log, parent); }

private:
    RequestLog& m_log;
};

}  // namespace

class HostileTextTest : public QObject
{
    Q_OBJECT

    MainScreenFixture f;
    // Declared before factory, which keeps a reference to it, because members are built in
    // declaration order.
    RequestLog requests;
    CountingNamFactory factory{requests};
    // Where the pictures named in the names point: it must never be asked.
    QTcpServer listener;
    // Accepted connections on the listener. check expects it to stay 0.
    int connections = 0;

    QString img(const char* file) const
    {
        return QStringLiteral("<img src=\"http://127.0.0.1:%1/%2\">").arg(listener.serverPort()).arg(QLatin1String(file));
    }
    const QString font = QStringLiteral("<font color=\"white\">Mallory</font>");
    // Group and file names are single path components: no "/" in them.
    const QString crewName = QStringLiteral("Crew <font color=\"white\">Hidden");
    // Its image source is relative, so no fetch would reach the listener. Only the "<img" test in
    // check catches it.
    const QString denName = QStringLiteral("Den <img src=\"x.png\">");
    const QString notesName = QStringLiteral("<font color=\"white\">Mallory notes.txt");
    const QString docsName = QStringLiteral("<font color=\"red\">Eve docs");
    // Filled in initTestCase. Both stay 0 until then.
    std::uint64_t eveId = 0;
    std::uint64_t crewId = 0;

    // Backslashes are escaped before quotes, so the backslash added for a quote is not doubled
    // again: a"b becomes a\"b. No other character is escaped.
    static std::string json(const QString& text)
    {
        QString out = text;
        out.replace('\\', QStringLiteral("\\\\")).replace('"', QStringLiteral("\\\""));
        return out.toStdString();
    }

    // Looks the id up again on each call, so it returns whatever the model holds at that moment.
    QTravexGroup* crew() const { return f.system->getGroupModel()->getGroup(crewId); }
    QTravexContact* eve() const { return f.system->getContactModel()->getContact(eveId); }
    // Null when there is no loader or nothing is loaded. closeOverlay waits for that null.
    QQuickItem* overlayItem() const
    {
        QQuickItem* loader = f.find(QStringLiteral("overlayLoader"));
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }

    // Walks every text of the window (menus and dialogs included). A text that renders markup (any format
    // but plain) must not hold a tag of the names; each expected piece must be on screen, as plain text or
    // escaped; and nothing may have been fetched.
    void check(const QString& step, const QStringList& expected)
    {
        QStringList faults;
        QStringList shown;
        QList<QQuickItem*> stack{f.view->contentItem()};
        while (!stack.isEmpty()) {
            QQuickItem* item = stack.takeFirst();
            // Children are queued before the type test, so text inside items that are not texts is
            // still reached.
            stack << item->childItems();
            if (!item->inherits("QQuickText") && !item->inherits("QQuickTextEdit"))
                continue;
            const QString text = item->property("text").toString();
            // Qt's PlainText format is 0. Every other format, AutoText included, counts as
            // rendering markup.
            const bool plain = item->property("textFormat").toInt() == 0;
            if (!plain && (text.contains(QStringLiteral("<img"), Qt::CaseInsensitive) ||
                           text.contains(QStringLiteral("<font"), Qt::CaseInsensitive)))
                faults << item->objectName() + QStringLiteral(": ") + text;
            // Faults are collected from hidden items too, but only shown items can satisfy the
            // expected pieces.
            if (MainScreenFixture::shown(item))
                shown << text;
        }
        // The grab comes before the verifications, so a picture exists even for a failing step.
        f.grab(QStringLiteral("hostile-") + step);
        // The request log catches what the engine asked for, and the connection count catches
        // anything that reached the listener by another route.
        QVERIFY2(requests.urls().isEmpty(), qPrintable(step + QStringLiteral(" fetched ") + requests.urls().join(' ')));
        QCOMPARE(connections, 0);
        QVERIFY2(faults.isEmpty(), qPrintable(step + QStringLiteral(" renders markup of others: ") + faults.join(" | ")));
        for (const QString& piece : expected) {
            // A piece only needs to be part of a shown text. For example, "Eve " passes inside a
            // question that names Eve.
            const bool found = std::any_of(shown.begin(), shown.end(), [&](const QString& t) { return t.contains(piece); });
            QVERIFY2(found, qPrintable(step + QStringLiteral(" does not show ") + piece));
        }
    }

    // Sets the box's text directly, then waits until the model has results and has stopped
    // searching, and finally for the first result item.
    void waitSearch(const QString& text)
    {
        QQuickItem* box = f.waitFind(QStringLiteral("searchBox"));
        QVERIFY(box);
        box->setProperty("text", text);
        QTravexSearchModel* results = f.system->getSearchModel();
        QTRY_VERIFY(results->resultCount() > 0 && !results->isSearching());
        QVERIFY(f.waitFind(QStringLiteral("searchResult0")));
    }

    void closeOverlay()
    {
        f.call("closeOverlay");
        QTRY_VERIFY(overlayItem() == nullptr);
    }

private slots:
    void initTestCase()
    {
        // Port 0 lets the system pick a free port. This must succeed before img is called, since
        // every tag carries that port.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        connect(&listener, &QTcpServer::newConnection, this, [this] {
            // Each pending connection is counted and closed at once without being read, so the
            // count grows even if nothing is sent.
            while (QTcpSocket* socket = listener.nextPendingConnection()) {
                ++connections;
                socket->close();
                socket->deleteLater();
            }
        });
        // Only the cloud starts here. The window comes later, in startLoggedIn, after the users,
        // groups, files and engine hook are in place.
        QVERIFY(f.cloud.start());
        FakeCloudState& cloud = f.cloud.cloud;
        const std::uint64_t ada = f.cloud.adaId;
        // As the expectations below show, the two name arguments are joined into the shown name.
        // Eve's second part is an image tag, and Mallory's first part is the font markup, shown as
        // that markup followed by " Smith".
        eveId = cloud.AddUser("eve@example.com", "eve-pw", "Eve", img("eve.png").toStdString());
        const std::uint64_t mallory = cloud.AddUser("mallory@example.com", "mallory-pw", font.toStdString(), "Smith");
        const std::uint64_t ivy = cloud.AddUser("ivy@example.com", "ivy-pw", "Ivy", img("ivy.png").toStdString());
        cloud.SetContact(ada, eveId, 2);
        cloud.SetContact(ada, mallory, 2);
        cloud.SetContact(ivy, ada, 1);  // an invitation waiting for Ada
        crewId = cloud.AddGroup(eveId, crewName.toStdString());
        cloud.SetMembership(crewId, ada, 2);
        cloud.SetMembership(crewId, mallory, 2);
        const std::uint64_t den = cloud.AddGroup(mallory, denName.toStdString());
        cloud.SetMembership(den, ada, 1);  // an invitation to a group
        // The device name carries an image tag too, for the device list and the remove-device
        // question.
        cloud.AddDevice(ada, "Desk " + img("desk.png").toStdString(), 1, 0);

        // Both timeline entries are written by hand as JSON, with json escaping the quotes inside
        // the tags. The first message mixes an image, the font tag and a plain link; the second
        // wraps an image in bold before the font tag.
        const std::string eveName = json(QStringLiteral("Eve ") + img("eve.png"));
        const std::string id = std::to_string(eveId);
        f.cloud.router->SeedTimeline(crewId, "{\"userId\":\"" + id + "\",\"name\":\"" + eveName +
                                                 "\",\"time\":\"2026-01-01T09:00:00Z\",\"msg\":\"" +
                                                 json(QStringLiteral("look ") + img("msg.png") + QLatin1Char(' ') + font +
                                                      QStringLiteral(" https://a.example/x")) + "\"}");
        f.cloud.router->SeedTimeline(crewId, "{\"userId\":\"" + id + "\",\"name\":\"" + eveName +
                                                 "\",\"time\":\"2026-01-01T10:00:00Z\",\"msg\":\"" +
                                                 json(QStringLiteral("<b>Eve ") + img("b.png") +
                                                      QStringLiteral("</b> added file \"") + font + "\".") + "\"}");

        // Crew's folder receives the notes file and a docs folder holding Eve plan.txt, which is
        // why these names contain no slash.
        const QString crewFolder = crewName + QLatin1Char('/');
        QVERIFY(MainScreenFixture::putFile(crewFolder + notesName, "notes"));
        QVERIFY(MainScreenFixture::putFile(crewFolder + docsName + QStringLiteral("/Eve plan.txt"), "plan"));

        // Set before startLoggedIn, so the counting factory is in place before the engine loads
        // any screen.
        f.prepareEngine = [this](QQmlEngine& engine) { engine.setNetworkAccessManagerFactory(&factory); };
        QVERIFY(f.startLoggedIn());
        QVERIFY(crew() && eve());
    }
    void cleanupTestCase() { f.stop(); }

    void leftPanel()
    {
        // Making Crew a favourite puts its name in the favourites as well as in the group list.
        // Den is only an invitation and gets the longer wait.
        f.system->getGroupModel()->addToFavorites(crew());
        QVERIFY(f.waitFind(QStringLiteral("favorite_") + crewName));
        QVERIFY(f.waitFind(QStringLiteral("group_") + crewName));
        QVERIFY(f.waitFind(QStringLiteral("group_") + denName, 10000));
        check(QStringLiteral("left-panel"), {crewName, denName, QStringLiteral("Desk ") + img("desk.png")});
    }

    void searchResults()
    {
        waitSearch(QStringLiteral("Mallory"));
        // The notes file matches "Mallory" through its own name, so it is expected among the
        // results too.
        check(QStringLiteral("search-mallory"), {font + QStringLiteral(" Smith"), notesName});
        waitSearch(QStringLiteral("Eve"));
        check(QStringLiteral("search-eve"), {QStringLiteral("Eve ") + img("eve.png"), QStringLiteral("Eve plan.txt"), docsName});
        // Clearing the box and waiting until no result is shown leaves the next test without
        // search results.
        f.find(QStringLiteral("searchBox"))->setProperty("text", QString());
        QTRY_VERIFY(f.findShown(QStringLiteral("searchResult0")) == nullptr);
    }

    void filesAndTimeline()
    {
        f.click(f.waitFind(QStringLiteral("group_") + crewName));
        // Opening Crew is confirmed by groupObj being the very object crew() returns. After that
        // the two seeded messages and at least two file rows must load before the check.
        QTRY_COMPARE(f.root()->property("groupObj").value<QObject*>(), static_cast<QObject*>(crew()));
        QTRY_COMPARE_WITH_TIMEOUT(crew()->timelineModel()->rowCount(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(f.system->getFileModelFilter()->rowCount() >= 2, 10000);
        // The last piece expects the sender's name followed by " :", as the timeline shows it.
        check(QStringLiteral("files"),
              {crewName, notesName, docsName, QStringLiteral("look "), QStringLiteral("Eve ") + img("eve.png") + " :"});
    }

    void membersAndTheirQuestion()
    {
        f.click(f.waitFind(QStringLiteral("membersButton")));
        QQuickItem* members = f.waitFind(QStringLiteral("editGroupMembers"), 10000);
        QVERIFY(members);
        QVERIFY(f.waitFind(QStringLiteral("member_") + font + QStringLiteral(" Smith"), 10000));
        check(QStringLiteral("members"), {QStringLiteral("Eve ") + img("eve.png"), font + QStringLiteral(" Smith")});
        // askRemove is called on the members screen with Eve, which raises the removal question
        // without a click.
        f.call("askRemove", {QVariant::fromValue<QObject*>(eve())}, members);
        QVERIFY(f.waitFind(QStringLiteral("messageBoxText")));
        // Only the plain start of the name is required, so the question may show the rest either
        // escaped or as plain text.
        check(QStringLiteral("remove-member"), {QStringLiteral("Eve ")});
        closeOverlay();
        f.click(f.waitFind(QStringLiteral("closeMembers")));
        // Waiting until the members screen is gone leaves the main window for the next test.
        QTRY_VERIFY(f.find(QStringLiteral("editGroupMembers")) == nullptr);
    }

    void dialogsNamingTheGroupAndDevice()
    {
        // Popups are switched on before confirmAddFiles, whose dialog must name the group, checked
        // through its plain start "Crew ".
        f.system->getSession()->setAskForPopup(true);
        f.call("confirmAddFiles", {QVariant()});
        QVERIFY(f.waitFind(QStringLiteral("checkAddFileTitle")));
        check(QStringLiteral("add-files"), {QStringLiteral("Crew ")});
        closeOverlay();

        // The signal is emitted directly with Crew's id and name, so the dialog opens without any
        // change to the sync mode.
        emit f.system->showGroupSyncModeChangeMessageBox(crewId, crewName, true);
        QVERIFY(f.waitFind(QStringLiteral("groupSyncModeText")));
        check(QStringLiteral("sync-mode"), {crewName});
        closeOverlay();

        QQuickItem* device = f.waitFind(QStringLiteral("device_Desk ") + img("desk.png"));
        QVERIFY(device);
        // The right click opens the device's menu, which holds the remove entry.
        f.click(device, Qt::RightButton);
        QQuickItem* remove = f.waitFind(QStringLiteral("menuEntry_Remove device"));
        QVERIFY(remove);
        f.click(remove);
        QVERIFY(f.waitFind(QStringLiteral("messageBoxText")));
        check(QStringLiteral("remove-device"), {QStringLiteral("Desk ")});
        closeOverlay();
    }

    void contactsListGridAndQuestion()
    {
        f.call("showContacts");
        QQuickItem* contacts = f.waitFind(QStringLiteral("contactMain"));
        QVERIFY(contacts);
        check(QStringLiteral("contacts-list"), {QStringLiteral("Eve ") + img("eve.png"), font + QStringLiteral(" Smith")});
        contacts->setProperty("gridMode", true);
        check(QStringLiteral("contacts-grid"), {QStringLiteral("Eve ") + img("eve.png"), font + QStringLiteral(" Smith")});
        contacts->setProperty("gridMode", false);
        f.call("askRemove", {QVariant::fromValue<QObject*>(eve())}, contacts);
        QVERIFY(f.waitFind(QStringLiteral("messageBoxText")));
        check(QStringLiteral("remove-contact"), {QStringLiteral("Eve ")});
        closeOverlay();
        f.call("showFilesView");
    }

    void notifications()
    {
        f.call("showNotifications");
        QVERIFY(f.waitFind(QStringLiteral("notificationBox")));
        QTRY_VERIFY(f.system->getNotificationModel()->rowCount() >= 2);
        // Both the contact invitation from Ivy and the invitation to Den are expected, each by the
        // plain text before any markup.
        check(QStringLiteral("notifications"), {QStringLiteral("Ivy "), QStringLiteral("invited you to group Den ")});
        closeOverlay();
        // Pictures load asynchronously: give a fetch that was started the time to arrive.
        QTest::qWait(500);
        // With no pieces expected, this last check only looks for late fetches and for rendered
        // markup.
        check(QStringLiteral("end"), {});
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }
};

TRAVEX_QTEST_MAIN(HostileTextTest)
#include "tst_hostiletext.moc"
