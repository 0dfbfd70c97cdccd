// The file table of the main screen: sorting by each column through the sort proxy, row actions on the
// row the user sees, the download column and files dropped onto the table.

#include "mainscreenfixture.h"
#include "qtravexnotification.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>
#include <functional>

// The cases share one window and one Team folder and run in order. Files that earlier cases add,
// and the sort they leave, stay for later cases, which is why several cases set the sort they need
// first.
class FileTableTest : public QObject
{
    Q_OBJECT

    MainScreenFixture f;

    // The Team folder with a trailing slash, so a file name can be appended directly.
    static QString teamFolder() { return travexFolderPath() + QStringLiteral("Team/"); }

    // Writes size bytes of 'x' into Team and sets the file's modification time daysAgo days back.
    // It gives false if writing, opening or setting the time fails. ReadWrite opens without
    // truncating, so the content stays.
    static bool putDated(const QString& name, int size, int daysAgo)
    {
        if (!MainScreenFixture::putFile(QStringLiteral("Team/") + name, QByteArray(size, 'x')))
            return false;
        QFile file(teamFolder() + name);
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo), QFileDevice::FileModificationTime);
    }

    // Names of the rows in the order the table shows them.
    QStringList shownNames() const
    {
        QStringList names;
        QAbstractItemModel* proxy = f.system->getFileModelFilter();
        // The rows are read from the sort proxy, so the order is the table's, not the model's.
        for (int row = 0; row < proxy->rowCount(); ++row) {
            auto* file = qobject_cast<QTravexFile*>(
                proxy->index(row, 0).data(QTravexFileModel::ObjectRole).value<QObject*>());
            // A row without a file object gives an empty name, so positions in the list still
            // match rows.
            names << (file ? file->name() : QString());
        }
        return names;
    }

    // Names of the name cells on screen, top to bottom.
    QStringList drawnNames() const
    {
        QList<QPair<qreal, QString>> cells;
        // Walks every item under the root and keeps name cells that are shown and have a height.
        // It records each cell's scene y and its name without the 9-character prefix "nameCell_".
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            const QString name = item->objectName();
            if (name.startsWith(QStringLiteral("nameCell_")) && MainScreenFixture::shown(item) && item->height() > 0)
                cells.append({item->mapToScene(QPointF(0, 0)).y(), name.mid(9)});
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(f.root());
        // Pairs sort by y first, so the list follows the screen from top to bottom.
        std::sort(cells.begin(), cells.end());
        QStringList names;
        for (const auto& cell : cells)
            names << cell.second;
        return names;
    }

    void openTeam()
    {
        QQuickItem* team = f.waitFind(QStringLiteral("group_Team"));
        QVERIFY(team);
        f.click(team);
        // The three files written in initTestCase must all show before any case runs.
        QTRY_COMPARE_WITH_TIMEOUT(shownNames().size(), 3, 10000);
    }

    // Clicks the column's header until the table sorts by it in this order.
    void sortBy(int column, Qt::SortOrder order)
    {
        QQuickItem* header = f.find(QStringLiteral("header_%1").arg(column));
        QVERIFY(header);
        QTravexFileModelFilter* filter = f.system->getFileModelFilter();
        // A click on another column keeps the order and a second click turns it, so two clicks
        // reach any column and order. The loop stops after three, and the comparisons below fail
        // if the sort was not reached.
        for (int i = 0; i < 3 && !(filter->compareRole() == column && filter->sortOrder() == order); ++i)
            f.click(header);
        QCOMPARE(filter->compareRole(), column);
        QCOMPARE(filter->sortOrder(), order);
    }

    QStringList filesOnly() const
    {
        QStringList names = shownNames();
        // The docs folder added by a later case is dropped, so file orders compare the same before
        // and after it exists.
        names.removeAll(QStringLiteral("docs"));
        return names;
    }

private slots:
    void initTestCase()
    {
        // Size and age give three different orders. By size: alpha 20, gamma 500, beta 3000. By
        // age: alpha 1 day, gamma 10, beta 30.
        QVERIFY(putDated(QStringLiteral("beta.txt"), 3000, 30));
        QVERIFY(putDated(QStringLiteral("alpha.txt"), 20, 1));
        QVERIFY(putDated(QStringLiteral("gamma.txt"), 500, 10));
        QVERIFY(f.start());
        openTeam();
    }
    void cleanupTestCase() { f.stop(); }

    void headerClicksSortByEachColumn()
    {
        struct Step
        {
            int column;
            QStringList expected;
        };
        // Name ascending at first; a click on another column keeps the order, a second click turns it.
        const QList<Step> steps = {
            {2, {"alpha.txt", "gamma.txt", "beta.txt"}},  // size, ascending
            {2, {"beta.txt", "gamma.txt", "alpha.txt"}},  // size, descending
            {3, {"alpha.txt", "gamma.txt", "beta.txt"}},  // date, descending: newest first
            {3, {"beta.txt", "gamma.txt", "alpha.txt"}},  // date, ascending
            {0, {"alpha.txt", "beta.txt", "gamma.txt"}},  // name, ascending
            {0, {"gamma.txt", "beta.txt", "alpha.txt"}},  // name, descending
        };
        // Before any click the table sorts by name, ascending.
        QCOMPARE(shownNames(), QStringList({"alpha.txt", "beta.txt", "gamma.txt"}));
        for (const Step& step : steps) {
            QQuickItem* header = f.find(QStringLiteral("header_%1").arg(step.column));
            QVERIFY(header);
            f.click(header);
            // The proxy sorts again after the click, hence the wait.
            QTRY_COMPARE(shownNames(), step.expected);
        }
        f.grab(QStringLiteral("file-table-sorted"));
    }

    void doubleClickOpensTheFolderShownAndBackspaceComesBack()
    {
        // Writing into Team/docs makes the folder show in the table as a new row.
        QVERIFY(MainScreenFixture::putFile(QStringLiteral("Team/docs/inside.txt"), "inside"));
        QTRY_VERIFY_WITH_TIMEOUT(shownNames().contains(QStringLiteral("docs")), 10000);
        // By size, descending: the folder moves away from its row in the model.
        sortBy(2, Qt::DescendingOrder);
        // sourceRowOf maps a shown row to the model's row. The two differ here, so opening docs
        // works only if the double click is mapped through the proxy.
        QVERIFY(f.system->getFileModel()->sourceRowOf(shownNames().indexOf(QStringLiteral("docs"))) !=
                shownNames().indexOf(QStringLiteral("docs")));

        f.doubleClick(f.waitFind(QStringLiteral("nameCell_docs")));
        QTRY_COMPARE(shownNames(), QStringList({"inside.txt"}));
        // The path may end with a slash or without one, and both are accepted.
        QVERIFY(f.root()->property("currentPath").toString().endsWith(QStringLiteral("Team/docs/")) ||
                f.root()->property("currentPath").toString().endsWith(QStringLiteral("Team/docs")));

        QQuickItem* table = f.find(QStringLiteral("fileTable"));
        // The table takes focus so that Backspace reaches it.
        table->forceActiveFocus();
        QTest::keyClick(f.view.get(), Qt::Key_Backspace);
        QTRY_VERIFY(shownNames().contains(QStringLiteral("docs")));
        // The model answers the way up with 1, and the table selects that row.
        QTRY_COMPARE(table->property("currentRow").toInt(), 1);
        f.grab(QStringLiteral("file-table-back-from-folder"));
    }

    // Delete asks first, naming the file, with a red "Delete"; Cancel keeps the file. The answer acts on the
    // file asked about even when the rows move meanwhile, and the file goes to the trash, not away for good.
    void deleteAsksFirstAndMovesTheFileShownToTheTrash()
    {
        sortBy(2, Qt::DescendingOrder);
        QTRY_COMPARE(filesOnly(), QStringList({"beta.txt", "gamma.txt", "alpha.txt"}));
        // A file the table shows at another row than the model holds it.
        QString victim;
        // Takes the first file whose shown row differs from its model row. If none does, the
        // QVERIFY below fails.
        for (const QString& name : filesOnly()) {
            const int shown = shownNames().indexOf(name);
            if (f.system->getFileModel()->sourceRowOf(shown) != shown) {
                victim = name;
                break;
            }
        }
        QVERIFY(!victim.isEmpty());
        // Used twice, once to cancel and once to accept. A right click on the name cell opens the
        // row's menu.
        auto askToDelete = [&] {
            f.click(f.waitFind(QStringLiteral("nameCell_") + victim), Qt::RightButton);
            f.click(f.waitFind(QStringLiteral("menuEntry_Delete")));
            return f.waitFind(QStringLiteral("messageBox"));
        };

        QQuickItem* question = askToDelete();
        QVERIFY(question);
        QCOMPARE(question->property("msg").toString(),
                 "Move <b>" + victim + "</b> to the trash?<br>You can restore it from there.");
        QQuickItem* accept = f.waitFind(QStringLiteral("messageBoxAccept"));
        QVERIFY(accept);
        QCOMPARE(accept->property("text").toString(), QStringLiteral("Delete"));
        // The red button of an action that removes something.
        QVERIFY(accept->property("destructive").toBool());
        QCOMPARE(accept->property("baseColor").value<QColor>(), QColor("#e0443e"));
        f.grab(QStringLiteral("delete-file-question"));
        f.click(f.waitFind(QStringLiteral("messageBoxCancel")));
        QTRY_VERIFY(!f.findShown(QStringLiteral("messageBox")));
        // After Cancel the file is still in Team.
        QVERIFY(QFile::exists(teamFolder() + victim));

        QVERIFY(askToDelete());
        // The rows turn round while the question is open (a click on a header would close it): the victim is
        // no longer where it was clicked.
        const int askedAt = shownNames().indexOf(victim);
        // The sort is changed on the filter directly, because a click on a header would close the
        // question.
        f.system->getFileModelFilter()->sort(2, Qt::AscendingOrder);
        QTRY_VERIFY(shownNames().indexOf(victim) != askedAt);
        f.click(f.waitFind(QStringLiteral("messageBoxAccept")));

        // The trash folder under the generic data location. Its files/ folder holds what was moved
        // there.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/";
        QTRY_VERIFY(!QFile::exists(teamFolder() + victim));
        QVERIFY(QFile::exists(trash + victim));
        // The two files that were not deleted must still be in Team.
        QStringList rest = {"alpha.txt", "beta.txt", "gamma.txt"};
        rest.removeAll(victim);
        for (const QString& name : rest)
            QVERIFY2(QFile::exists(teamFolder() + name), qPrintable(name));
        // Besides docs, two files remain in the table.
        QTRY_COMPARE(filesOnly().size(), 2);
    }

    void renameActsOnTheRowShown()
    {
        sortBy(0, Qt::DescendingOrder);
        const QStringList before = filesOnly();
        QVERIFY(before.size() >= 2);
        // The last file by name, descending: the first one the model holds in its folder's order.
        const QString target = before.last();
        f.click(f.waitFind(QStringLiteral("nameCell_") + target), Qt::RightButton);
        f.click(f.waitFind(QStringLiteral("menuEntry_Rename")));
        QQuickItem* field = f.waitFind(QStringLiteral("renameFileField"));
        QVERIFY(field);
        // The field opens holding the name of the row that was clicked.
        QCOMPARE(field->property("text").toString(), target);
        field->setProperty("text", QStringLiteral("renamed.txt"));
        f.grab(QStringLiteral("rename-file"));
        f.click(f.waitFind(QStringLiteral("renameFileRename")));

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(teamFolder() + QStringLiteral("renamed.txt")), 10000);
        QVERIFY(!QFile::exists(teamFolder() + target));
        // Only the target is renamed, and every other file keeps its name.
        for (const QString& other : before)
            if (other != target)
                QVERIFY2(QFile::exists(teamFolder() + other), qPrintable(other));
    }

    void downloadColumnFetchesOnAClickNeverOnHover()
    {
        QTravexFileModel* files = f.system->getFileModel();
        // The map comes from a lambda called at once. It describes a file that is not local and
        // lies in Team, so it shows as a row of the table.
        files->onSendFile([] {
            RemoteFileMap map;
            map.insert("action", 0);
            map.insert("path", teamFolder());
            map.insert("name", "remote.bin");
            map.insert("groupName", "Team");
            map.insert("modifiedTime", "2015-03-10T14:22:05");
            map.insert("size", "1234");
            map.insert("isDir", false);
            map.insert("isLocal", false);
            map.insert("checksum", "6f5902ac237024bdd0c176cb93063dc4");
            map.insert("owner", "node-9");
            map.insert("ownerName", "Bob's laptop");
            map.insert("remotePath", "/peer/remote.bin");
            return map;
        }());
        QTRY_VERIFY(shownNames().contains(QStringLiteral("remote.bin")));
        // The spy counts the download requests from here on, so any earlier ones are not counted.
        QSignalSpy asked(files, &QTravexFileModel::sendDownloadFiles);

        // What a sort would change (the rows themselves may still follow the disk after earlier cases).
        QTravexFileModelFilter* filter = f.system->getFileModelFilter();
        const int role = filter->compareRole();
        const Qt::SortOrder order = filter->sortOrder();
        QQuickItem* header = f.find(QStringLiteral("header_1"));
        QVERIFY(header);
        // Hovering over the header for 200 ms sends no request.
        f.hover(header);
        QTest::qWait(200);
        QCOMPARE(asked.count(), 0);

        f.click(header);
        QTRY_COMPARE(asked.count(), 1);
        // The signal's first argument is the list of files to fetch, and it holds only remote.bin.
        auto list = asked.takeFirst().at(0).value<QList<QTravexFile*>>();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first()->name(), QStringLiteral("remote.bin"));
        // The click fetched; it did not sort the table.
        QCOMPARE(filter->compareRole(), role);
        QCOMPARE(filter->sortOrder(), order);
    }

    void addingChosenFilesOfASortedLocalFolderCopiesTheRowsShown()
    {
        const QString home = QDir::homePath() + QStringLiteral("/");
        for (const char* name : {"local-a.txt", "local-b.txt", "local-c.txt"}) {
            // Three files in the home folder, each holding its own name as content.
            QFile file(home + QString::fromLatin1(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
        f.click(f.waitFind(QStringLiteral("location_home")));
        QTRY_VERIFY(f.root()->property("viewIsLocal").toBool());
        QTRY_VERIFY(shownNames().contains(QStringLiteral("local-c.txt")));

        // Name, descending: local-c.txt comes before the other two.
        sortBy(0, Qt::DescendingOrder);
        QTRY_VERIFY(shownNames().indexOf(QStringLiteral("local-c.txt")) < shownNames().indexOf(QStringLiteral("local-a.txt")));
        const int shown = shownNames().indexOf(QStringLiteral("local-c.txt"));
        // local-c.txt shows at a different row than the model holds it, so the right file is
        // copied only when the chosen row goes through the proxy.
        QVERIFY(f.system->getFileModel()->sourceRowOf(shown) != shown);

        // Only local-c.txt is chosen before the footer's "Add files" is clicked.
        f.click(f.waitFind(QStringLiteral("nameCell_local-c.txt")));
        f.click(f.waitFind(QStringLiteral("footerButton")));
        QQuickItem* add = f.waitFind(QStringLiteral("checkAddFileAdd"));
        QVERIFY(add);
        f.grab(QStringLiteral("add-local-files-question"));
        f.click(add);

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(teamFolder() + QStringLiteral("local-c.txt")), 10000);
        // Neither of the files that were not chosen is copied.
        QVERIFY(!QFile::exists(teamFolder() + QStringLiteral("local-a.txt")));
        QVERIFY(!QFile::exists(teamFolder() + QStringLiteral("local-b.txt")));

        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_VERIFY(!f.root()->property("viewIsLocal").toBool());
        QTRY_VERIFY(shownNames().contains(QStringLiteral("local-c.txt")));
    }

    // Copies from a folder shortcut show while they run, with their file's name; a file whose name the group
    // has already is not copied, and a notification says so.
    void copiesFromAShortcutShowAndNamesTakenAreTold()
    {
        f.click(f.waitFind(QStringLiteral("location_home")));
        QTRY_VERIFY(shownNames().contains(QStringLiteral("local-a.txt")));
        // local-c.txt is in Team from the case before, so choosing it again meets a name the group
        // already has.
        QVERIFY(QFile::exists(teamFolder() + QStringLiteral("local-c.txt")));
        QSignalSpy copying(f.system.get(), &QTravexSystem::copying);
        QSignalSpy named(f.system.get(), &QTravexSystem::changeFileNamePop);
        f.click(f.waitFind(QStringLiteral("nameCell_local-a.txt")));
        QQuickItem* taken = f.waitFind(QStringLiteral("nameCell_local-c.txt"));
        // With Control held, the click adds local-c.txt to the choice and keeps local-a.txt.
        QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::ControlModifier, f.centre(taken));
        f.click(f.waitFind(QStringLiteral("footerButton")));
        // The add question is clicked only if it shows within 2000 ms. The case goes on either
        // way.
        if (QQuickItem* add = f.waitFind(QStringLiteral("checkAddFileAdd"), 2000))
            f.click(add);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(teamFolder() + QStringLiteral("local-a.txt")), 10000);
        // copying is sent twice: true when the copies start and false when they end.
        QTRY_COMPARE(copying.count(), 2);
        QCOMPARE(copying.at(0).at(0).toBool(), true);
        QCOMPARE(copying.at(1).at(0).toBool(), false);
        // changeFileNamePop is sent once, with local-a.txt as its first argument.
        QCOMPARE(named.count(), 1);
        QCOMPARE(named.at(0).at(0).toString(), QStringLiteral("local-a.txt"));
        QTravexNotificationModel* notes = f.system->getNotificationModel();
        QStringList texts;
        // The texts of all notifications are gathered, so a failure prints them.
        for (int i = 0; i < notes->rowCount(); ++i)
            texts << notes->notificationAt(i)->msg();
        QVERIFY2(texts.contains(QStringLiteral("\"local-c.txt\" was not added: the workgroup has a file of that name already.")),
                 qPrintable(texts.join('\n')));
        // The copying box is hidden again once the copies have ended.
        QVERIFY(!f.find(QStringLiteral("copyingBox"))->isVisible());
    }

    // A folder shortcut's header names the shortcut and the folder inside it, with none of a group's star,
    // members and timeline; "Add files" there names the group it copies into and waits for a row.
    void aShortcutShowsItsNameAndPathNotTheGroups()
    {
        const QString home = QDir::homePath() + QStringLiteral("/");
        // mkpath makes shelf and its inner folder in one call.
        QVERIFY(QDir().mkpath(home + QStringLiteral("shelf/inner")));
        QFile file(home + QStringLiteral("shelf/inner/note.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_VERIFY(!f.root()->property("viewIsLocal").toBool());
        f.click(f.waitFind(QStringLiteral("location_home")));
        QTRY_VERIFY(shownNames().contains(QStringLiteral("shelf")));
        QQuickItem* name = f.waitFind(QStringLiteral("groupName"));
        // The header shows the last part of the home folder's path.
        QTRY_COMPARE(name->property("text").toString(), QFileInfo(QDir::homePath()).fileName());
        // None of the controls that belong only to a group may show for a shortcut.
        for (const char* groupOnly : {"favoriteStar", "membersButton", "storageIcon", "tab_Timeline", "timelinePane"})
            QVERIFY2(!MainScreenFixture::shown(f.find(QString::fromLatin1(groupOnly))), groupOnly);
        QQuickItem* button = f.waitFind(QStringLiteral("footerButton"));
        QQuickItem* hint = f.waitFind(QStringLiteral("footerHint"));
        // While no row is chosen the button is disabled, and the hint asks the user to choose
        // files.
        QTRY_VERIFY(!button->property("enabled").toBool());
        QVERIFY(MainScreenFixture::shown(hint));
        QCOMPARE(hint->property("text").toString(), QStringLiteral("Choose files to copy them into the group \"Team\""));

        f.doubleClick(f.waitFind(QStringLiteral("nameCell_shelf")));
        QTRY_VERIFY(shownNames().contains(QStringLiteral("inner")));
        f.doubleClick(f.waitFind(QStringLiteral("nameCell_inner")));
        QTRY_VERIFY(shownNames().contains(QStringLiteral("note.txt")));
        QQuickItem* path = f.waitFind(QStringLiteral("locationPath"));
        // The path below the shortcut is its folder names joined by " / ".
        QTRY_COMPARE(path->property("text").toString(), QStringLiteral("/ shelf / inner"));
        QVERIFY(MainScreenFixture::shown(path));
        f.click(f.waitFind(QStringLiteral("nameCell_note.txt")));
        // Choosing a file enables the button, and the hint changes to say what the button does.
        QTRY_VERIFY(button->property("enabled").toBool());
        QCOMPARE(hint->property("text").toString(), QStringLiteral("Copies the chosen files into the group \"Team\""));
        f.grab(QStringLiteral("shortcut-header"));

        // Back in the group: its own header again.
        f.click(f.waitFind(QStringLiteral("group_Team")));
        QTRY_COMPARE(name->property("text").toString(), QStringLiteral("Team"));
        QTRY_VERIFY(MainScreenFixture::shown(f.find(QStringLiteral("membersButton"))));
        // Once the group shows again, the path line and the hint are hidden and the button is
        // enabled.
        QVERIFY(!MainScreenFixture::shown(f.find(QStringLiteral("locationPath"))));
        QVERIFY(!MainScreenFixture::shown(hint));
        QVERIFY(button->property("enabled").toBool());
    }

    void dropOfFilesAddsThemToTheGroup()
    {
        // The file lies under the test root, outside both the home folder and Team.
        const QString outside = QString::fromStdString(testenv::root()) + QStringLiteral("/outside/dropped.txt");
        QDir().mkpath(QFileInfo(outside).path());
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("dropped");
        }
        QQuickItem* area = f.find(QStringLiteral("fileDropArea"));
        QVERIFY(area);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(outside)});
        const QPoint at = f.centre(area);
        // The enter event is sent before the drop, as in a real drag, and both go to the window at
        // the centre of the drop area.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.view.get(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.view.get(), &drop);

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(teamFolder() + QStringLiteral("dropped.txt")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(shownNames().contains(QStringLiteral("dropped.txt")), 10000);
        // A drop that logged warnings fails the case even though the file arrived.
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }

    // Finds a shown item by name, searching only under the given item.
    QQuickItem* shownChild(QQuickItem* under, const QString& name) const { return f.findShown(name, under); }

    // The Name column takes what the other columns leave, with the timeline beside the table or not; a name
    // that fits there is shown whole and on the size's baseline, a longer one is cut with the whole name in
    // its tooltip.
    void nameColumnTakesTheRoomTheOthersLeave()
    {
        const QString fits = QStringLiteral("holiday videos.mp4");
        const QString longName = QStringLiteral("minutes of the quarterly planning meeting with every decision, "
                                                "action and owner written down.odt");
        QVERIFY(MainScreenFixture::putFile(QStringLiteral("Team/") + fits, QByteArray(2000, 'x')));
        QVERIFY(MainScreenFixture::putFile(QStringLiteral("Team/") + longName, "x"));
        QTRY_VERIFY_WITH_TIMEOUT(shownNames().contains(fits) && shownNames().contains(longName), 10000);
        QQuickItem* table = f.find(QStringLiteral("fileTable"));
        QVERIFY(table);
        // The case runs twice, with the timeline on and off. While the timeline shows, the table
        // is narrower than half the root.
        for (const bool timeline : {true, false}) {
            f.root()->setProperty("isTimeLineActive", timeline);
            QTRY_COMPARE(table->width() < f.root()->width() * 0.5, timeline);
            QQuickItem* viewport = table->property("viewport").value<QQuickItem*>();
            QVERIFY(viewport);
            qreal columns = 0;
            // The four columns' widths must add up to the viewport's width within one pixel.
            for (int i = 0; i < 4; ++i) {
                QVariant column;
                QVERIFY(QMetaObject::invokeMethod(table, "getColumn", Q_RETURN_ARG(QVariant, column), Q_ARG(QVariant, i)));
                columns += column.value<QObject*>()->property("width").toReal();
            }
            // Whole pixels: the table may be half an odd width.
            QVERIFY2(qAbs(columns - viewport->width()) < 1.0, qPrintable(QStringLiteral("%1 vs %2").arg(columns).arg(viewport->width())));

            QQuickItem* whole = shownChild(f.waitFind(QStringLiteral("nameCell_") + fits), QStringLiteral("nameText"));
            QVERIFY(whole);
            // The name that fits is not cut, and its cell has no tooltip.
            QTRY_VERIFY2(!whole->property("truncated").toBool(), timeline ? "beside the timeline" : "alone");
            QCOMPARE(f.findShown(QStringLiteral("nameCell_") + fits)->property("tooltip").toString(), QString());
            QQuickItem* size = f.findShown(QStringLiteral("sizeText_") + fits);
            QVERIFY(size);
            // Baselines are compared in scene coordinates, where they must be equal.
            QCOMPARE(whole->mapToScene(QPointF(0, whole->baselineOffset())).y(),
                     size->mapToScene(QPointF(0, size->baselineOffset())).y());
        }
        // With the timeline on, the table is narrow enough that the long name is cut.
        f.root()->setProperty("isTimeLineActive", true);
        QQuickItem* cut = f.waitFind(QStringLiteral("nameCell_") + longName);
        QVERIFY(cut);
        QTRY_VERIFY(shownChild(cut, QStringLiteral("nameText"))->property("truncated").toBool());
        QCOMPARE(cut->property("tooltip").toString(), longName);
        f.hover(cut);
        QQuickItem* tip = nullptr;
        // The tooltip is drawn above everything in the window, outside the table.
        QTRY_VERIFY((tip = f.findShown(QStringLiteral("toolTip"), f.view->contentItem())) != nullptr);
        QCOMPARE(f.findShown(QStringLiteral("toolTipText"), tip)->property("text").toString(), longName);
        f.grab(QStringLiteral("file-table-long-name"));
        // The pointer moves onto a header, away from the cell, so the tooltip does not stay shown.
        f.hover(f.find(QStringLiteral("header_2")));
    }

    // The table lists names as people read them, top to bottom: case aside, an accent after its letter,
    // numbers by value.
    void namesAreListedAsPeopleReadThem()
    {
        // By code point the capitals would come first, putting Banana, File9 and Zolw before
        // apple, and "file10" would come before "file9". The expected order puts them as read.
        const QStringList names{QStringLiteral("Zolw.txt"), QStringLiteral("file10.txt"), QStringLiteral("caf\u00e9.txt"),
                                QStringLiteral("File9.txt"), QStringLiteral("apple.txt"), QStringLiteral("Banana.txt")};
        for (const QString& name : names)
            QVERIFY(MainScreenFixture::putFile(QStringLiteral("Team/names/") + name, "x"));
        QTRY_VERIFY_WITH_TIMEOUT(shownNames().contains(QStringLiteral("names")), 10000);
        f.doubleClick(f.waitFind(QStringLiteral("nameCell_names")));
        QTRY_COMPARE_WITH_TIMEOUT(shownNames().size(), names.size(), 10000);
        // The sort must be by name, ascending, whatever order the cases before left.
        sortBy(0, Qt::AscendingOrder);
        const QStringList expected{QStringLiteral("apple.txt"), QStringLiteral("Banana.txt"), QStringLiteral("caf\u00e9.txt"),
                                   QStringLiteral("File9.txt"), QStringLiteral("file10.txt"), QStringLiteral("Zolw.txt")};
        // drawnNames reads the cells as they are drawn, so the check covers the screen and not
        // only the proxy's order.
        QTRY_COMPARE(drawnNames(), expected);
        f.grab(QStringLiteral("file-table-name-order"));
    }
};

TRAVEX_QTEST_MAIN(FileTableTest)
#include "tst_filetable.moc"
