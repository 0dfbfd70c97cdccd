// The search field's model over real contact, workgroup and file models: order, limits, cancelling, and
// items that go away or a new search that starts while a pass lets the events run.
#include "logcapture.h"
#include "modeltesting.h"
#include "qtravexcontact.h"
#include "qtravexcontactmodel.h"
#include "qtravexfile.h"
#include "qtravexfilemodel.h"
#include "qtravexgroup.h"
#include "qtravexgroupmodel.h"
#include "qtravexsearchmodel.h"
#include "testenv.h"
#include "travexutils.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The one group folder the file model is given in init(); every file map points into it.
const QString kGroup = QStringLiteral("share");

// The map onSendFile() takes. Action 0 adds the file and action 2 removes it, as addFile and
// removeFile use. The local path is the group folder under travexFolderPath() with a trailing
// separator, and the remote path is /remote/ plus the name.
QVariantMap fileMap(int action, const QString& name)
{
    return {{"action", action},          {"path", travexFolderPath() + kGroup + "/"},
            {"name", name},              {"groupName", kGroup},
            {"size", "10"},              {"isDir", false},
            {"isLocal", false},          {"modifiedTime", "2026-03-01T10:00:00"},
            {"checksum", ""},            {"owner", "peer-device"},
            {"ownerName", "peer"},       {"remotePath", "/remote/" + name}};
}

// Each result's "type" property in row order, to check the block order.
QStringList resultTypes(const QTravexSearchModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.resultAt(row)->property("type").toString();
    return out;
}

// Each result's "displayName" property in row order.
QStringList resultNames(const QTravexSearchModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        QObject* o = model.resultAt(row);
        out << (o->property("displayName").toString());
    }
    return out;
}

}  // namespace

class TestQTravexSearchModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTravexContactModel> contacts;
    std::unique_ptr<QTravexGroupModel> groups;
    std::unique_ptr<QTravexFileModel> files;
    std::unique_ptr<QTravexSearchModel> search;
    // Increases before each use, so groups get distinct ids starting at 1.
    qulonglong nextId = 0;

    // An inactive group stands for an invitation; the search skips it.
    void addGroup(const QString& name, bool active = true)
    {
        groups->addGroup(new QTravexGroup(groups.get(), ++nextId, name, active, true));
    }
    void addFile(const QString& name) { files->onSendFile(fileMap(0, name)); }
    void removeFile(const QString& name) { files->onSendFile(fileMap(2, name)); }

private slots:
    void initTestCase()
    {
        testenv::useLogDir();
        LogCapture::Of("travex");
    }

    // Fresh models for every case. The file model stops its download check and gets its locations
    // and the group folder before any file arrives. The search model then reads from all three.
    void init()
    {
        contacts.reset(new QTravexContactModel);
        groups.reset(new QTravexGroupModel(nullptr, contacts.get()));
        files.reset(new QTravexFileModel(nullptr, nullptr));
        files->stopDownloadCheck();
        files->initLocations();
        files->addGroupFolder(kGroup);
        search.reset(new QTravexSearchModel(contacts.get(), groups.get(), files.get()));
        search->setEventSliceMs(0);  // the events run before every item
    }

    // Destroys the models in reverse order of creation, search first, so the search model never
    // outlives the models it reads.
    void cleanup()
    {
        search.reset();
        files.reset();
        groups.reset();
        contacts.reset();
    }

    // Matching ignores case, and the blocks come Group, Contacts, Files. The inactive group and
    // the unrelated file are left out. Each find tells the count once.
    void groupsComeBeforeFilesAnyCase()
    {
        ModelTester tester(search.get());
        addFile("Report-final.pdf");
        addFile("unrelated.txt");
        addGroup("Quarterly REPORTS");
        addGroup("Holidays");
        addGroup("old report", false);  // invited, not a row: not searched
        contacts->addContact(new QTravexContact(1, "Report", "Writer", "", true, false), true);
        QSignalSpy count(search.get(), &QTravexSearchModel::resultCountChanged);

        search->find("rEpOrT");
        QCOMPARE(resultTypes(*search), QStringList({"Group", "Contacts", "Files"}));
        QCOMPARE(resultNames(*search), QStringList({"Quarterly REPORTS", "Report Writer", "Report-final.pdf"}));
        QCOMPARE(search->resultCount(), 3);
        QCOMPARE(count.count(), 1);

        // The contacts-only filter keeps the other kinds out. Clearing it restores the full mask
        // of 7.
        search->qmlOnlyInContacts();
        search->find("report");
        QCOMPARE(resultTypes(*search), QStringList({"Contacts"}));
        search->qmlFilterClear();
        QCOMPARE(search->typeMask(), 7);
        search->find("nothing matches");
        QCOMPARE(search->rowCount(), 0);
        // Three finds give three count signals, including the find that matches nothing.
        QCOMPARE(count.count(), 3);
    }

    // Each kind keeps its block; inside it, names as people read them: case aside, numbers by value.
    void eachKindListsItsNamesInReadingOrder()
    {
        addGroup("Zolw team");
        addGroup(QStringLiteral("caf\u00e9 team"));
        contacts->addContact(new QTravexContact(1, "Team", "10", "", true, false), true);
        contacts->addContact(new QTravexContact(2, "team", "9", "", true, false), true);
        addFile("team-b.txt");
        addFile("Team-a.txt");
        search->find("team");
        QCOMPARE(resultTypes(*search), QStringList({"Group", "Group", "Contacts", "Contacts", "Files", "Files"}));
        // "café team" sorts before "Zolw team" because case is ignored. "team 9" comes before
        // "Team 10" because numbers compare by value. "Team-a.txt" comes before "team-b.txt"
        // despite its capital.
        QCOMPARE(resultNames(*search), QStringList({QStringLiteral("caf\u00e9 team"), "Zolw team", "team 9", "Team 10",
                                                    "Team-a.txt", "team-b.txt"}));
    }

    // There are 15 groups, 20 files and 12 contacts. The caps keep 10 groups, 10 contacts and 12
    // files, 32 rows in all. The zero-padded names put "team 00" first.
    void limits()
    {
        for (int i = 0; i < 15; ++i)
            addGroup(QStringLiteral("team %1").arg(i, 2, 10, QLatin1Char('0')));
        for (int i = 0; i < 20; ++i)
            addFile(QStringLiteral("team-notes-%1.txt").arg(i));
        for (int i = 0; i < 12; ++i)
            contacts->addContact(new QTravexContact(100 + i, "Team", QString::number(i), "", true, false), true);
        // The default slice lets events run only now and then, unlike the 0 set in init().
        search->setEventSliceMs(QTravexSearchModel::kDefaultEventSliceMs);
        search->find("TEAM");
        const QStringList types = resultTypes(*search);
        QCOMPARE(types.count("Group"), 10);
        QCOMPARE(types.count("Contacts"), 10);
        QCOMPARE(types.count("Files"), 12);
        QCOMPARE(resultNames(*search).first(), QStringLiteral("team 00"));
        // An empty query also ends with 32 rows.
        search->find("");
        QCOMPARE(search->rowCount(), 32);
    }

    void cancelKeepsWhatWasFound()
    {
        for (int i = 0; i < 5; ++i)
            addGroup(QStringLiteral("g%1").arg(i));
        addFile("g-file");
        QSignalSpy count(search.get(), &QTravexSearchModel::resultCountChanged);
        // When the second row arrives, cancelSearch is queued. With a zero slice the events run
        // before the next item, so the cancel lands before the third.
        connect(search.get(), &QAbstractItemModel::rowsInserted, this, [this]() {
            if (search->rowCount() == 2)
                QMetaObject::invokeMethod(search.get(), "cancelSearch", Qt::QueuedConnection);
        });
        search->find("g");
        // The two rows found stay, the count is told once and the search is no longer running.
        QCOMPARE(search->rowCount(), 2);
        QCOMPARE(count.count(), 1);
        QVERIFY(!search->isSearching());
        // The next find starts afresh.
        disconnect(search.get(), &QAbstractItemModel::rowsInserted, this, nullptr);
        search->find("g");
        QCOMPARE(search->rowCount(), 6);
    }

    void itemsDeletedDuringAndAfterAPass()
    {
        ModelTester tester(search.get());
        const QStringList names = {"a-match", "b-match", "c-match", "d-match", "e-match"};
        for (const QString& name : names)
            addFile(name);
        QCOMPARE(files->fileCount(), 5);
        // At the first file found, every other matching file goes before the pass reaches it.
        QString first;
        connect(search.get(), &QAbstractItemModel::rowsInserted, this, [&]() {
            if (!first.isEmpty())
                return;
            first = search->resultAt(0)->property("name").toString();
            // The timer is queued on the file model, so it runs during the pass's next event slice
            // and removes the other files before the pass reaches them. The pass then skips the
            // missing files.
            QTimer::singleShot(0, files.get(), [&]() {
                for (const QString& name : names) {
                    if (name != first)
                        removeFile(name);
                }
            });
        });
        search->find("match");
        QCOMPARE(files->fileCount(), 1);
        QCOMPARE(search->rowCount(), 1);
        QCOMPARE(search->resultAt(0)->property("name").toString(), first);

        // A listed result that goes is dropped from the rows.
        QSignalSpy removed(search.get(), &QAbstractItemModel::rowsRemoved);
        // Removing a listed file removes its row with one rowsRemoved signal. An index that no
        // longer exists gives invalid data.
        removeFile(first);
        QCOMPARE(files->fileCount(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(search->rowCount(), 0);
        QVERIFY(!search->index(0).data().isValid());
    }

    // Rows that go outside a search tell the count as well, so the drop-down's size follows them: a listed
    // item that goes, and the list emptied at log-out. An empty list emptied again tells nothing.
    void countIsToldWhenRowsGoOutsideASearch()
    {
        addGroup("notes");
        addFile("notes-1.txt");
        addFile("notes-2.txt");
        search->find("notes");
        QCOMPARE(search->resultCount(), 3);
        QList<int> told;
        connect(search.get(), &QTravexSearchModel::resultCountChanged, this,
                [&]() { told << search->resultCount(); });
        removeFile("notes-1.txt");
        search->clearResults();
        search->clearResults();
        // The file removal tells 2 and the first clear tells 0. The second clear, on an already
        // empty list, tells nothing.
        QCOMPARE(told, QList<int>({2, 0}));
    }

    void groupDeletedDuringAPass()
    {
        addGroup("x1");
        addGroup("x2");
        addGroup("x3");
        // The first row is x1. The queued removal then drops x1's listed row, and x3 goes before
        // the pass reaches it, leaving x2 alone.
        connect(search.get(), &QAbstractItemModel::rowsInserted, this, [this]() {
            if (search->rowCount() == 1) {
                QTimer::singleShot(0, groups.get(), [this]() {
                    groups->removeGroup(groups->getGroupByName("x1"));
                    groups->removeGroup(groups->getGroupByName("x3"));
                });
            }
        });
        search->find("x");
        QCOMPARE(resultNames(*search), QStringList({"x2"}));
    }

    void aNewerFindTakesOver()
    {
        addGroup("alpha");
        addGroup("alpine");
        addGroup("beta");
        addFile("alpha.txt");
        addFile("beta.txt");
        QSignalSpy count(search.get(), &QTravexSearchModel::resultCountChanged);
        bool started = false;
        // At the first row of the "al" search, a find for "beta" is queued. It runs during that
        // pass's event slice and replaces it.
        connect(search.get(), &QAbstractItemModel::rowsInserted, this, [&]() {
            if (started)
                return;
            started = true;
            QMetaObject::invokeMethod(search.get(), "find", Qt::QueuedConnection, Q_ARG(QString, "beta"));
        });
        search->find("al");
        // Only beta's results remain, and the count is told once, for the find that finished.
        QCOMPARE(resultNames(*search), QStringList({"beta", "beta.txt"}));
        QCOMPARE(count.count(), 1);
        QVERIFY(!search->isSearching());
    }

    // The file name cache is built once for a given file set. A find after an unchanged set reuses
    // it, while adding or removing a file makes the next find rebuild it.
    void filesCacheFollowsTheFileSet()
    {
        addFile("first-note.txt");
        search->find("note");
        QCOMPARE(search->rowCount(), 1);
        search->find("not");
        QCOMPARE(search->fileCacheBuilds(), 1);  // nothing changed: the names are walked again as they were

        addFile("second-note.txt");
        search->find("note");
        QCOMPARE(search->rowCount(), 2);
        QCOMPARE(search->fileCacheBuilds(), 2);
        removeFile("first-note.txt");
        search->find("note");
        QCOMPARE(resultNames(*search), QStringList({"second-note.txt"}));
    }

    // With no models a find yields no rows but still tells the count once, and resultAt(-1)
    // returns null.
    void withoutModels()
    {
        QTravexSearchModel alone(nullptr, nullptr, nullptr);
        QSignalSpy count(&alone, &QTravexSearchModel::resultCountChanged);
        alone.find("x");
        QCOMPARE(alone.rowCount(), 0);
        QCOMPARE(count.count(), 1);
        QVERIFY(!alone.resultAt(-1));
    }
};

TRAVEX_QTEST_MAIN(TestQTravexSearchModel)
#include "tst_qtravexsearchmodel.moc"
