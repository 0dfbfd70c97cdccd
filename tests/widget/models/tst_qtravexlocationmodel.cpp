// Locations: home first, the cloud folders present, stored folders, pruning, and add/remove with settings.
#include "qtravexlocation.h"
#include "qtravexlocationmodel.h"
#include "travexsettings.h"
#include "travexutils.h"

#include "testenv.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The last component of the home directory path, which the home row shows as its name; a home of
// /home/user gives "user".
QString homeName()
{
    return QFileInfo(QDir::homePath()).fileName();
}

// Flattens each row into "name|path|avatar", reading the QTravexLocation through ObjectRole, so
// one QCOMPARE checks the whole model. It expects every row to yield a location object.
QStringList rowTexts(const QTravexLocationModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        auto* location = model.data(model.index(row), QTravexLocationModel::ObjectRole).value<QTravexLocation*>();
        rows << location->name() + "|" + location->path() + "|" + location->avatar();
    }
    return rows;
}

}  // namespace

class TestQTravexLocationModel : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every case: it empties all stored settings and deletes the folders the cases
    // create or the model could detect at home, so each case sees only what it sets up itself.
    void init()
    {
        QSettings().clear();
        for (const char* name : {"Dropbox", "OneDrive", "Google Drive", "Box Sync", "Projects", "Gone", "Added"})
            QDir(QDir::homePath() + "/" + name).removeRecursively();
    }

    // A value stored under the home folder's own name does not become a row. The model starts with
    // the home row alone, with a trailing separator on its path, and the stored entry is gone from
    // settings after construction. init() adds nothing here, because init of the test case removed
    // every cloud folder at home.
    void homeComesFirstAndIsNeverStored()
    {
        setSettingValue(kSettingsGroupLocations, homeName(), "/somewhere/");
        QTravexLocationModel model(nullptr);
        // Checks the model's row and index consistency on every change and reports breaches as
        // QtTest failures.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.count(), 1);
        QCOMPARE(rowTexts(model),
                 QStringList{homeName() + "|" + homePathWithSeparator() + "|../../images/icon_home.png"});
        QVERIFY(!readSettingsGroup(kSettingsGroupLocations).contains(homeName()));
        model.init();
        QCOMPARE(model.count(), 1);
    }

    // Dropbox and Box Sync exist at home, so they are detected and stored. Projects is stored and
    // present, so it stays. Gone is stored but missing, so it is pruned. OneDrive keeps its stored
    // path but takes the cloud icon. Google Drive is neither present nor stored, so it never
    // appears. Rows follow home in name order.
    void initPrunesDetectsAndOrders()
    {
        const QString home = homePathWithSeparator();
        QDir().mkpath(home + "Dropbox");
        QDir().mkpath(home + "Box Sync");
        QDir().mkpath(home + "Projects");
        setSettingValue(kSettingsGroupLocations, "Projects", home + "Projects/");
        setSettingValue(kSettingsGroupLocations, "Gone", home + "Gone/");
        // Named like a cloud folder, stored elsewhere, while no such cloud folder exists at home.
        setSettingValue(kSettingsGroupLocations, "OneDrive", home + "Projects/");

        QTravexLocationModel model(nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy count(&model, &QTravexLocationModel::countChanged);
        model.init();
        const QStringList expected{
            homeName() + "|" + home + "|../../images/icon_home.png",
            "Box Sync|" + home + "Box Sync/|../../images/icon_box sync.png",
            "Dropbox|" + home + "Dropbox/|../../images/icon_dropbox.png",
            "OneDrive|" + home + "Projects/|../../images/icon_onedrive.png",
            "Projects|" + home + "Projects/|../../images/icon_folder.png",
        };
        QCOMPARE(rowTexts(model), expected);
        // The home row exists from construction, so init() adds four rows and countChanged fires
        // once for each, giving the total of five read next.
        QCOMPARE(count.count(), 4);
        // Reads through the Qt property system, so the count property QML binds to must report the
        // same total.
        QCOMPARE(model.property("count").toInt(), 5);
        const QMap<QString, QString> stored = readSettingsGroup(kSettingsGroupLocations);
        QVERIFY(!stored.contains("Gone"));
        QCOMPARE(stored.value("Dropbox"), home + "Dropbox/");
        QCOMPARE(stored.value("Box Sync"), home + "Box Sync/");
        QVERIFY(!stored.contains("Google Drive"));
    }

    void addAndRemoveKeepSettings()
    {
        const QString folder = QDir::homePath() + "/Added";
        QDir().mkpath(folder);
        QTravexLocationModel model(nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.init();

        QStringList events;
        connect(&model, &QTravexLocationModel::locationAction, this,
                [&events](QString path, bool action) { events << QString("action %1 %2").arg(path).arg(action); });
        connect(&model, &QTravexLocationModel::selectIndex, this,
                [&events](int index) { events << QString("select %1").arg(index); });

        // The same folder is given with and without a trailing slash. Both calls add a row, for
        // three in all, but the settings keep a single entry keyed by the folder name. Each add
        // emits locationAction with the slashed path and true, then selectIndex for the new row,
        // first 1 and then 2.
        model.qmlNewLocation(QUrl::fromLocalFile(folder));
        model.qmlNewLocation(QUrl::fromLocalFile(folder + "/"));
        QCOMPARE(model.count(), 3);
        QCOMPARE(readSettingsGroup(kSettingsGroupLocations), (QMap<QString, QString>{{"Added", folder + "/"}}));
        QCOMPARE(events, (QStringList{"action " + folder + "/ 1", "select 1", "action " + folder + "/ 1", "select 2"}));
        // A folder that is not a known cloud folder gets the plain folder icon.
        QCOMPARE(model.at(2)->avatar(), QTravexLocationModel::kFolderIcon);

        events.clear();
        // A QPointer clears itself when the object is deleted, which shows whether removal really
        // frees the location.
        QPointer<QTravexLocation> removed(model.at(2));
        // Removing emits locationAction with false and then selectIndex(-1), and it drops the
        // "Added" settings entry even though row 1 still holds the same path.
        model.qmlRemoveLocation(removed);
        QCOMPARE(model.count(), 2);
        QCOMPARE(events, (QStringList{"action " + folder + "/ 0", "select -1"}));
        QVERIFY(readSettingsGroup(kSettingsGroupLocations).isEmpty());
        // The removed location is deleted through a deferred delete, so those events must be
        // flushed before the QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(removed.isNull());

        // Not ours: nothing changes.
        QTravexLocation stranger("x", "/x/", "", true);
        model.qmlRemoveLocation(&stranger);
        // A non-file scheme, a file URL naming another host and the filesystem root all leave the
        // model as it was.
        model.qmlNewLocation(QUrl("https://example.com/folder"));
        model.qmlNewLocation(QUrl("file://example.com/folder"));
        model.qmlNewLocation(QUrl::fromLocalFile("/"));
        QCOMPARE(model.count(), 2);
    }

    // A dropped or chosen folder named through this computer's "localhost" is the folder itself.
    void localhostAddressIsTheLocalFolder()
    {
        const QString folder = QDir::homePath() + "/ViaLocalhost";
        QDir().mkpath(folder);
        QTravexLocationModel model(nullptr);
        model.init();
        const int before = model.count();
        // The localhost host is dropped, so the row and the stored value are the plain folder path
        // with one trailing separator.
        model.qmlNewLocation(QUrl("file://localhost" + folder + "/"));
        QCOMPARE(model.count(), before + 1);
        QCOMPARE(model.at(before)->path(), folder + "/");
        QCOMPARE(readSettingsGroup(kSettingsGroupLocations).value("ViaLocalhost"), folder + "/");
        // Removes the added row, so its settings entry does not outlive the case.
        model.qmlRemoveLocation(model.at(before));
    }

    // No init() call is made, so only the home row exists. Row 0 emits openLocation with the home
    // path, while 5 and -1 are out of range and emit nothing.
    void selectLocationOpensItsPath()
    {
        QTravexLocationModel model(nullptr);
        QSignalSpy open(&model, &QTravexLocationModel::openLocation);
        model.selectLocation(0);
        model.selectLocation(5);
        model.selectLocation(-1);
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.first().at(0).toString(), homePathWithSeparator());
    }

    // Setters signal only on a real change. Setting "a" again and setting true on a location built
    // active emit nothing, so each spy counts exactly one signal.
    void locationSetters()
    {
        QTravexLocation location("a", "/a/", "icon", true);
        QSignalSpy name(&location, &QTravexLocation::nameChanged);
        QSignalSpy active(&location, &QTravexLocation::isActiveChanged);
        location.setName("a");
        location.setName("b");
        location.setIsActive(true);
        location.setIsActive(false);
        QCOMPARE(name.count(), 1);
        QCOMPARE(active.count(), 1);
        QCOMPARE(location.property("name").toString(), QString("b"));
    }
};

// The moc output is included after it because the Q_OBJECT class is declared in this source file.
TRAVEX_QTEST_MAIN(TestQTravexLocationModel)
#include "tst_qtravexlocationmodel.moc"
