// The automatic download check of the file model, with a recording download queue and short intervals.
#include "filemodelfixture.h"
#include "partfilename.h"
#include "peerserverdownloadqueue.h"
#include "qtravexfile.h"
#include "qtravexfilemodel.h"
#include "travexutils.h"

#include "logcapture.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

// Drives the automatic download check of QTravexFileModel through a RecordingDownloadQueue. Each
// test feeds index maps with onSendFile, then runs OnCheckFilesToDownload directly or waits for
// the model's timer. It then checks the tasks handed over, the ids withdrawn, the stop list, the
// part files in the download folder and the captured "travex" log.
class TestDownloadCheck : public QObject
{
    Q_OBJECT

private:
    // The model is given this queue's address, so it is declared before model and is therefore
    // destroyed after it.
    RecordingDownloadQueue queue;
    // Rebuilt by makeModel in every init and dropped in cleanup, so no tree, timer or stop list
    // carries over between tests.
    std::unique_ptr<QTravexFileModel> model;

    // Quiet intervals by default, so the timer never fires on its own unless a test shortens one
    // of them. Assigning the new model destroys the one built before it; both use the same queue.
    void makeModel(DownloadCheckIntervals intervals = quietIntervals())
    {
        model = std::make_unique<QTravexFileModel>(nullptr, &queue, nullptr, intervals);
        // The locations are set up before the workgroup folders are added. Quiet and Loud exist
        // for the test of the per-group download flag.
        model->initLocations();
        for (const char* group : {"Team", "Quiet", "Loud"})
            model->addGroupFolder(group);
    }

    // For "Team" this gives the same path as teamFolder(): the data root, the group name and a
    // trailing slash.
    QString folderOf(const QString& group) { return travexFolderPath() + group + "/"; }

private slots:
    void init()
    {
        // Clears the yes/no flags an earlier test wrote with writeYesNoSetting, so every group
        // starts without a stored setting.
        QSettings().clear();
        // Reset in place rather than replaced, so the address the model holds stays valid. The
        // counters, queued tasks and removed id lists of the previous test go with it.
        queue = RecordingDownloadQueue();
        makeModel();
        // Cleared after the model is built, so log checks see only what the test itself caused.
        LogCapture::Of("travex").Clear();
    }

    void cleanup() { model.reset(); }

    void partFileNames()
    {
        // The middle argument adds underscores after the bracketed group: 2 gives three, 0 gives
        // one.
        QCOMPARE(designedPartFileName("G", 2, "x.txt"), QString("[G]___x.txt.transfer"));
        QCOMPARE(designedPartFileName("G", 0, "x.txt"), QString("[G]_x.txt.transfer"));
        // A group with ".." or a name containing a slash yields an empty name instead of a path
        // that could leave the download folder.
        QCOMPARE(designedPartFileName("../G", 2, "x.txt"), QString());
        QCOMPARE(designedPartFileName("G", 2, "a/x.txt"), QString());
        // The two paths differ but share the designed name "[G]___x.txt.transfer", so each gets
        // its own unique form.
        const QString a = uniquePartFileName("[G]___x.txt.transfer", "/h/Trav.ex/G/a/x.txt");
        const QString b = uniquePartFileName("[G]___x.txt.transfer", "/h/Trav.ex/G/b/x.txt");
        QVERIFY(a != b);
        QVERIFY(a.startsWith("[G]___x.txt.") && a.endsWith(".transfer"));
        // 13 more characters than the designed name: a dot plus 12 characters between "x.txt." and
        // "transfer".
        QCOMPARE(a.size(), QString("[G]___x.txt.transfer").size() + 13);
        // The same path gives the same name again, so the name can be worked out once more later
        // without being stored.
        QCOMPARE(a, uniquePartFileName("[G]___x.txt.transfer", "/h/Trav.ex/G/a/x.txt"));
    }

    // With newFileMs at 1000 and a single-shot timer, each new file restarts a one-second wait.
    // Five maps 100 ms apart keep pushing the check back; it runs once after the burst and takes
    // all five files.
    void burstRestartsTheWait()
    {
        DownloadCheckIntervals intervals;
        intervals.startMs = 3600000;
        intervals.newFileMs = 1000;
        intervals.idleMs = 3600000;
        makeModel(intervals);
        QTimer* timer = model->downloadTimer();
        QVERIFY(timer->isSingleShot());
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(100);
            model->onSendFile(fileMap(folderOf("Team"), QString("f%1.txt").arg(i)));
            QCOMPARE(timer->interval(), 1000);
            // Just restarted: at most a few milliseconds of the 1000 have gone.
            QVERIFY(timer->remainingTime() > 900);
        }
        QCOMPARE(queue.receiveCalls, 0);  // 500 ms of maps, never a quiet second
        // Generous timeout: the check needs one quiet second after the last map, plus event-loop
        // delay.
        QTRY_COMPARE_WITH_TIMEOUT(queue.receiveCalls, 1, 5000);
        QCOMPARE(queue.queued.size(), std::size_t(5));
        // After a check the timer is rearmed with idleMs and left running, rather than stopping.
        QCOMPARE(timer->interval(), 3600000);
        QVERIFY(timer->isActive());
        // A second owner of a known file is no new file.
        model->onSendFile(fileMap(folderOf("Team"), "f0.txt", "node-2"));
        // The known file's second owner leaves the idle wait as it was instead of starting the
        // short new-file wait.
        QCOMPARE(timer->interval(), 3600000);
    }

    void constructionWaitsThirtySeconds()
    {
        // Built without intervals: the first check comes 30000 ms after construction, and the
        // defaults also set 6000 ms after new files and 600000 ms when idle.
        QTravexFileModel fresh(nullptr, &queue);
        QCOMPARE(fresh.downloadTimer()->interval(), 30000);
        QVERIFY(fresh.downloadTimer()->isActive());
        const DownloadCheckIntervals defaults;
        QCOMPARE(defaults.newFileMs, 6000);
        QCOMPARE(defaults.idleMs, 600000);
    }

    // Stopped for an account with a box, the check starts over for one without: no new file restarts it
    // while stopped, and a resumed check runs and queues again.
    void stoppedCheckResumes()
    {
        model->stopDownloadCheck();
        // While stopped, a new file does not start the timer as it would otherwise.
        model->onSendFile(fileMap(folderOf("Team"), "a.txt"));
        QVERIFY(!model->downloadTimer()->isActive());
        DownloadCheckIntervals intervals = quietIntervals();
        intervals.startMs = 50;
        // Intervals set while stopped take effect on resume: the timer starts with the 50 ms start
        // interval.
        model->setDownloadCheckIntervals(intervals);
        model->resumeDownloadCheck();
        QVERIFY(model->downloadTimer()->isActive());
        QCOMPARE(model->downloadTimer()->interval(), 50);
        QTRY_COMPARE(queue.receiveCalls, 1);
        // The file that arrived while the check was stopped is still fetched by the resumed check.
        QVERIFY(queue.taskFor(folderOf("Team") + "a.txt"));
        model->resumeDownloadCheck();  // running already: nothing changes
        QCOMPARE(queue.receiveCalls, 1);
    }

    // Team has no stored flag after the clear in init and its file is still queued, so an unset
    // flag counts as on. Quiet's file is left out, Loud's is fetched.
    void queuesRemoteOwnedFilesOfGroupsWithTheFlagOn()
    {
        writeYesNoSetting("Quiet", false);
        writeYesNoSetting("Loud", true);
        // The same file from two owners becomes one task with both as sources, in the order they
        // arrived. The size "1234" comes from the first map.
        model->onSendFile(fileMap(folderOf("Team"), "a.txt", "node-1", false, "1234"));
        model->onSendFile(fileMap(folderOf("Team"), "a.txt", "node-2"));
        // An empty owner marks the file as local, and a local file is not fetched; neither is the
        // folder on the next line.
        model->onSendFile(fileMap(folderOf("Team"), "mine.txt", ""));
        model->onSendFile(fileMap(folderOf("Team"), "sub", "node-1", true, ""));
        model->onSendFile(fileMap(folderOf("Quiet"), "q.txt", "node-1", false, "1", "Quiet"));
        model->onSendFile(fileMap(folderOf("Loud"), "l.txt", "node-1", false, "1", "Loud"));
        model->OnCheckFilesToDownload();

        QCOMPARE(queue.receiveCalls, 1);
        QCOMPARE(queue.queued.size(), std::size_t(2));
        const DataTask* a = queue.taskFor(folderOf("Team") + "a.txt");
        QVERIFY(a);
        QCOMPARE(a->status, 0);
        QCOMPARE(QString::fromStdString(a->id), QString("[Team]___a.txt.transfer"));
        // The part file lives in the download folder under the task id, not beside the final file.
        QCOMPARE(QString::fromStdString(a->destinationPath), downloadFolderPath() + "[Team]___a.txt.transfer");
        QCOMPARE(a->totalSize, 1234ULL);
        QVERIFY(a->sizeKnown);  // the index gave it: a peer may not send more
        QCOMPARE(a->sources.size(), std::size_t(2));
        QCOMPARE(a->sources.at(0), DataTask::Source("node-1", "/peer/node-1/a.txt"));
        QCOMPARE(a->sources.at(1), DataTask::Source("node-2", "/peer/node-2/a.txt"));
        QVERIFY(queue.taskFor(folderOf("Loud") + "l.txt"));
        QVERIFY(!queue.taskFor(folderOf("Quiet") + "q.txt"));

        QTravexFile* file = model->findFile(folderOf("Team") + "a.txt");
        QVERIFY(file->isDownloading());
        QCOMPARE(file->taskId(), QString("[Team]___a.txt.transfer"));
        // The check counts the new files it has dealt with as handled, so the count drops back to
        // 0.
        QCOMPARE(model->newFileCount(), 0);
        const std::string log = LogCapture::Of("travex").Text();
        QVERIFY(log.find(" CHECK FILES TO DOWNLOAD PROCEDURE STARTED!") != std::string::npos);
        QVERIFY(log.find("   - NO FILES TO STOP!") != std::string::npos);
        QVERIFY(log.find("    - START DOWNLOAD FILES -> building remote files queue [ added: 4  active: 0]") !=
                std::string::npos);
        QVERIFY(log.find("    - start file " + (folderOf("Team") + "a.txt").toStdString()) != std::string::npos);
        QVERIFY(log.find(" CHECK FILES TO DOWNLOAD PROCEDURE FINISHED!") != std::string::npos);
    }

    void laterChecksSkipRunningAndRespectActiveDownloads()
    {
        model->onSendFile(fileMap(folderOf("Team"), "a.txt"));
        model->onSendFile(fileMap(folderOf("Team"), "b.txt"));
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.queued.size(), std::size_t(2));

        // Nothing new and a download running: only the stop phase, nothing handed over.
        queue.downloadingNodes = 1;
        // With a node still busy the check only runs its stop phase and hands nothing over.
        // receiveCalls stays at 1 and the timer takes the idle interval.
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.receiveCalls, 1);
        QCOMPARE(model->downloadTimer()->interval(), quietIntervals().idleMs);

        // A failed download is queued again once nothing runs; a running one never twice.
        queue.downloadingNodes = 0;
        // resetDownload makes b fetchable again. a is still marked downloading, so only b is
        // queued, as the third task.
        model->findFile(folderOf("Team") + "b.txt")->resetDownload();
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.receiveCalls, 2);
        QCOMPARE(queue.queued.size(), std::size_t(3));
        QCOMPARE(queue.queued.back()->completePath, (folderOf("Team") + "b.txt").toStdString());

        // A check with nothing to fetch still hands over its (empty) list.
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.receiveCalls, 3);
        QCOMPARE(queue.queued.size(), std::size_t(3));

        // A file that became local is not fetched.
        model->onSendFile(fileMap(folderOf("Team"), "c.txt"));
        // setDownloaded makes c local, so the check passes it over even though it is new.
        model->findFile(folderOf("Team") + "c.txt")->setDownloaded();
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.queued.size(), std::size_t(3));
    }

    // A version given up on is not fetched again by the check (it would be, whole, at every idle pass);
    // another version in the index, or the user asking, lets it go again.
    void aHeldFileWaitsForAnotherVersion()
    {
        const QString path = folderOf("Team") + "a.txt";
        model->onSendFile(fileMap(folderOf("Team"), "a.txt"));
        QTravexFile* file = model->findFile(path);
        // Held: the check skips the file, leaves it not downloading and logs it as "held file"
        // with its path.
        file->holdAutomaticDownload();
        model->OnCheckFilesToDownload();
        QVERIFY(!queue.taskFor(path));
        QVERIFY(!file->isDownloading());
        QVERIFY(LogCapture::Of("travex").Text().find("    - held file " + path.toStdString()) != std::string::npos);

        // A map with action 1, a new size and a new checksum is another version; entering it
        // releases the hold.
        RemoteFileMap changed = fileMap(folderOf("Team"), "a.txt", "node-1", false, "13");
        changed.insert("action", 1);
        changed.insert("checksum", "0cc175b9c0f1b6a831c399e269772661");
        model->onSendFile(changed);
        QVERIFY(!file->automaticDownloadHeld());
        model->OnCheckFilesToDownload();
        QVERIFY(queue.taskFor(path));

        file->resetDownload();
        file->holdAutomaticDownload();
        // Holding and then releasing by hand, as a user request would, also lets the next check
        // queue the file again.
        file->releaseAutomaticDownload();
        const std::size_t before = queue.queued.size();
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.queued.size(), before + 1);
    }

    void deletedSubtreeIsWithdrawnInOneCall()
    {
        model->onSendFile(fileMap(folderOf("Team"), "sub", "node-1", true, ""));
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            model->onSendFile(fileMap(folderOf("Team") + "sub/", QString("f%1.txt").arg(i)));
            paths << folderOf("Team") + QString("sub/f%1.txt").arg(i);
        }
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.queued.size(), std::size_t(4));
        std::vector<std::string> ids;
        for (const auto& task : queue.queued)
            ids.push_back(task->id);

        LogCapture::Of("travex").Clear();
        // Action 2 on the folder puts all four files under it on the stop list and restarts the
        // timer with the short newFileMs wait.
        model->onSendFile(withAction(fileMap(folderOf("Team"), "sub", "node-1", true, ""), 2));
        QStringList stop = model->stopList();
        stop.sort();
        QCOMPARE(stop, paths);
        QCOMPARE(model->downloadTimer()->interval(), quietIntervals().newFileMs);

        // The four ids reach the queue in a single RemoveDataTasks call. Each path is logged as
        // "stop file" and the stop list is emptied.
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.removed.size(), std::size_t(1));
        std::vector<std::string> withdrawn = queue.removed.front();
        std::sort(withdrawn.begin(), withdrawn.end());
        std::sort(ids.begin(), ids.end());
        QCOMPARE(withdrawn, ids);
        for (const QString& path : paths)
            QVERIFY(LogCapture::Of("travex").Contains("    - stop file " + path.toStdString()));
        QVERIFY(model->stopList().isEmpty());

        // With the stop list empty, a later check calls RemoveDataTasks no more.
        model->OnCheckFilesToDownload();
        QCOMPARE(queue.removed.size(), std::size_t(1));
    }

    // The first check removes the part files an earlier run left that no entered file would download into,
    // and a later one those of files that left every index; nothing else in the folder is touched.
    void partFilesNoDownloadWantsAreRemoved()
    {
        const QString dl = downloadFolderPath();
        // Starts from an empty download folder, then adds a directory whose name looks like a part
        // file.
        QDir(dl).removeRecursively();
        QVERIFY(QDir().mkpath(dl + "[Team]___dir.transfer"));
        const QString outside = QString::fromStdString(testenv::testDir()) + "/outside.txt";
        const auto write = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("part") == 4;
        };
        // The unique part name of a path no file in the model has: nothing wants it, so it goes
        // like the crashed one.
        const QString uniqueGone = uniquePartFileName("[Team]___gone.txt.transfer", folderOf("Team") + "x/gone.txt");
        const QStringList unwanted = {"[Team]___crashed.txt.transfer", uniqueGone};
        // a.txt is entered below, so its part file is wanted. The other names do not have the
        // part-file form exactly, and the last one sits inside a directory, not directly in the
        // folder.
        const QStringList others = {"[Team]___a.txt.transfer", "notes.txt", "plain.transfer", "[Team]_.transfer",
                                    "[Team]___a.txt.transfer.bak", "[Team]___dir.transfer/[Team]___in.transfer"};
        for (const QString& name : unwanted + others)
            QVERIFY(write(dl + name));
        QVERIFY(write(outside));
        // A link named like a part file: it stays a link, and the file it points to outside the
        // folder is never touched.
        QVERIFY(QFile::link(outside, dl + "[Team]___link.transfer"));
        model->onSendFile(fileMap(folderOf("Team"), "a.txt"));

        model->OnCheckFilesToDownload();
        for (const QString& name : unwanted)
            QVERIFY2(!QFile::exists(dl + name), qPrintable(name));
        for (const QString& name : others)
            QVERIFY2(QFile::exists(dl + name), qPrintable(name));
        QVERIFY(QFileInfo(dl + "[Team]___link.transfer").isSymLink());
        QVERIFY(QFile::exists(outside));

        // a.txt leaves the index: its part file goes at the next check.
        model->onSendFile(withAction(fileMap(folderOf("Team"), "a.txt"), 2));
        QVERIFY(!model->findFile(folderOf("Team") + "a.txt"));
        model->OnCheckFilesToDownload();
        QVERIFY(!QFile::exists(dl + "[Team]___a.txt.transfer"));
        QVERIFY(QFile::exists(dl + "notes.txt"));
        QVERIFY(QFileInfo(dl + "[Team]___link.transfer").isSymLink());
        QVERIFY(QFile::exists(dl + "[Team]___dir.transfer/[Team]___in.transfer"));
    }

    // A sender gone offline takes the files only it offered away, but their downloads resume on its return:
    // their part files stay through later checks. One that left its index loses its part file, and so does
    // one offered again and then taken out of the index.
    void partFilesOfAnOfflineSenderStay()
    {
        const QString dl = downloadFolderPath();
        QDir(dl).removeRecursively();
        QVERIFY(QDir().mkpath(dl));
        const auto write = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("part") == 4;
        };
        model->onSendFile(fileMap(folderOf("Team"), "off.txt", "node-x"));
        model->onSendFile(fileMap(folderOf("Team"), "gone.txt", "node-x"));
        model->onSendFile(fileMap(folderOf("Team"), "a.txt", "node-1"));
        model->OnCheckFilesToDownload();
        const QString off = dl + "[Team]___off.txt.transfer";
        for (const char* name : {"off", "gone", "a"})
            QVERIFY(write(dl + QString("[Team]___%1.txt.transfer").arg(name)));

        model->onSendFile(withAction(fileMap(folderOf("Team"), "gone.txt", "node-x"), 2));
        // node-x was off.txt's only owner, so the file leaves the model, but its part file is kept
        // for when node-x returns.
        model->removeOwner("node-x");
        QVERIFY(!model->findFile(folderOf("Team") + "off.txt"));
        model->OnCheckFilesToDownload();
        QVERIFY(QFile::exists(off));
        // gone.txt was taken out of its index by action 2 before the sender went, so its part file
        // is deleted.
        QVERIFY(!QFile::exists(dl + "[Team]___gone.txt.transfer"));

        model->onSendFile(withAction(fileMap(folderOf("Team"), "a.txt", "node-1"), 2));
        model->OnCheckFilesToDownload();
        QVERIFY(!QFile::exists(dl + "[Team]___a.txt.transfer"));
        QVERIFY(QFile::exists(off));

        // Offered again and then taken out of the index, off.txt now loses its part file as well.
        model->onSendFile(fileMap(folderOf("Team"), "off.txt", "node-x"));
        model->onSendFile(withAction(fileMap(folderOf("Team"), "off.txt", "node-x"), 2));
        model->OnCheckFilesToDownload();
        QVERIFY(!QFile::exists(off));
    }

    void partFileNamesAreUniquePerPath()
    {
        model->onSendFile(fileMap(folderOf("Team"), "a", "node-1", true, ""));
        model->onSendFile(fileMap(folderOf("Team"), "b", "node-1", true, ""));
        // Both x.txt files share a designed name, so each gets a unique one. alone.txt has no such
        // twin and keeps the plain name.
        model->onSendFile(fileMap(folderOf("Team") + "a/", "x.txt"));
        model->onSendFile(fileMap(folderOf("Team") + "b/", "x.txt"));
        model->onSendFile(fileMap(folderOf("Team") + "b/", "alone.txt"));
        model->OnCheckFilesToDownload();
        const DataTask* a = queue.taskFor(folderOf("Team") + "a/x.txt");
        const DataTask* b = queue.taskFor(folderOf("Team") + "b/x.txt");
        QVERIFY(a && b);
        QVERIFY(a->id != b->id);
        QVERIFY(a->destinationPath != b->destinationPath);
        // Four underscores here against three for a file directly in Team, as these files sit one
        // folder deeper.
        QVERIFY(QString::fromStdString(a->id).startsWith("[Team]____x.txt."));
        QVERIFY(QString::fromStdString(a->id).endsWith(".transfer"));
        QCOMPARE(QString::fromStdString(queue.taskFor(folderOf("Team") + "b/alone.txt")->id),
                 QString("[Team]____alone.txt.transfer"));
        QCOMPARE(model->findFile(folderOf("Team") + "a/x.txt")->taskId(), QString::fromStdString(a->id));
        // partFileNameFor works out the same name as the task id, so the part file can be found
        // again from the file alone.
        QCOMPARE(model->partFileNameFor(model->findFile(folderOf("Team") + "b/x.txt")), QString::fromStdString(b->id));
    }

    void stoppedCheckStaysStopped()
    {
        // Stopping deactivates the timer, and a new file afterwards does not start it again.
        model->stopDownloadCheck();
        QVERIFY(!model->downloadTimer()->isActive());
        model->onSendFile(fileMap(folderOf("Team"), "a.txt"));
        QVERIFY(!model->downloadTimer()->isActive());
    }

    void withoutAControllerTasksAreDropped()
    {
        // Nothing leaks (the sanitizer build checks) and nothing is reported as running.
        PeerServerDownloadQueue none(nullptr);
        std::vector<std::string> nodes{"kept"};
        // It adds no nodes and returns the size of the list it was given, so the entry already
        // there makes 1.
        QCOMPARE(none.GetDownloadingNodes(nodes), 1);
        QCOMPARE(none.RemoveDataTasks({"a", "b"}), 0);
        none.ReceiveData({new DataTask, new DataTask});

        // A model without a queue: the check marks nothing as downloading, and the timer is still
        // rearmed.
        QTravexFileModel alone(nullptr, nullptr, nullptr, quietIntervals());
        alone.initLocations();
        alone.addGroupFolder("Team");
        alone.onSendFile(fileMap(folderOf("Team"), "a.txt"));
        alone.OnCheckFilesToDownload();
        QVERIFY(!alone.findFile(folderOf("Team") + "a.txt")->isDownloading());
        QVERIFY(alone.downloadTimer()->isActive());
    }

    void findFileFromAnotherThreadWhileTheTreeChanges()
    {
        std::atomic<bool> stop{false};
        std::atomic<int> lookups{0};
        const QString probe = folderOf("Team") + "f7.txt";
        // Looks up and counts from a second thread while the main thread builds and deletes a
        // subtree over and over. This exercises the model's locking around the tree.
        std::thread reader([&] {
            while (!stop) {
                model->findFile(probe);
                model->fileCount();
                ++lookups;
            }
        });
        for (int round = 0; round < 20; ++round) {
            model->onSendFile(fileMap(folderOf("Team"), "sub", "node-1", true, ""));
            for (int i = 0; i < 50; ++i)
                model->onSendFile(fileMap(folderOf("Team") + "sub/", QString("f%1.txt").arg(i)));
            model->onSendFile(withAction(fileMap(folderOf("Team"), "sub", "node-1", true, ""), 2));
        }
        stop = true;
        reader.join();
        // Makes sure the reader really ran during the changes and did not only start after them.
        QVERIFY(lookups > 0);
        QCOMPARE(model->fileCount(), 0);
        // No check runs between the rounds, so each round lists the same 50 paths again: 20 × 50 =
        // 1000 entries.
        QCOMPARE(model->stopList().size(), 20 * 50);
    }
};

TRAVEX_QTEST_MAIN(TestDownloadCheck)
#include "tst_downloadcheck.moc"
