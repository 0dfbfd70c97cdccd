#pragma once

#include "filehistory.h"
#include "qtravexfile.h"
#include "remotefilemap.h"

#include "log/logger.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <vector>

class IDownloadQueue;
class QAbstractProxyModel;
class QTravexSystem;

// Intervals of the automatic download check, in milliseconds.
struct DownloadCheckIntervals
{
    int startMs = 30000;    // after the model is built
    int newFileMs = 6000;   // after a file was entered or destroyed (restarts a running wait)
    int idleMs = 600000;    // after every check
};

// The file browser's model: a forest of QTravexFile items (one root per location, the workgroup folders
// below the data root) whose rows are the children of one folder, the current item. Remote and local file
// maps are merged in through onSendFile; the same object runs the automatic download check.
//
// Rows that QML passes to the row slots (getAt, getFileName, qmlOpenDirectory, qmlDownloadFile,
// qmlRenameFile, qmlRemoveFile) and the row qmlSelectFile returns are rows of the view: once a sorting
// proxy is attached with setViewModel, they are mapped through it, so a sorted table acts on the file the
// user saw.
//
// Everything runs on the GUI thread. The mutex guards the two path hashes, the new-files list and the stop
// list; it is never held while an item is destroyed or while the download queue is called.
class QTravexFileModel : public QAbstractListModel, public StateLogger
{
    Q_OBJECT
    Q_PROPERTY(QTravexFile* currentItem READ currentItem WRITE setCurrentItem NOTIFY currentItemChanged)

public:
    enum Roles
    {
        NameRole = 0,
        SizeRole = 2,
        ModifiedRole = 3,
        OwnerRole = 4,
        ObjectRole = 5,
    };

    // downloads may be null (nothing is queued); it is not owned. The system object is only kept.
    QTravexFileModel(QTravexSystem* system, IDownloadQueue* downloads, QObject* parent = nullptr,
                     DownloadCheckIntervals intervals = DownloadCheckIntervals());
    ~QTravexFileModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QTravexFile* currentItem() const { return m_current; }
    // Complete path of the current folder ("" without one).
    QString currentPath() const;

    // Operations for the core.
    void initLocations();
    void addGroupFolder(const QString& groupName);
    void removeGroupFolder(const QString& groupName);
    // Drops every item below the data root (all workgroup folders and their files) from the model; the
    // disk is not touched. Entered downloads among them are withdrawn by the next check.
    void clearWorkgroupFolders();
    // Drops a peer (device) as an owner of every item; items left neither local nor owned go.
    // offline: the owner only went away, and its downloads resume on its return; the part files of the
    // files taken away with it stay wanted until they are offered again or the account's folders go.
    void removeOwner(const QString& ownerId, bool offline = true);
    QTravexFile* findFile(const QString& completePath) const;
    // Blocks the calling thread for 1 s.
    void pauseOneSecond();

    // What a peer's full index no longer offers is taken away in slices of the GUI thread of about this
    // many milliseconds, so a large folder does not hold timers and repaints; 0: one item per slice.
    static constexpr int kDefaultSweepSliceMs = 10;
    void setSweepSliceMs(int ms) { m_sweepSliceMs = ms; }
    // Whether such a removal is still under way (or what it kept is still being freed).
    bool isSweeping() const { return !m_sweeps.empty() || !m_retired.empty(); }
    // One slice of it now (a timer runs them otherwise); whether more is left.
    bool sweepSlice();

    // The part-file name (in the download folder) for a file item: the designed name, or its unique form
    // while another entered file has the same designed name. "" for an item that cannot be downloaded.
    QString partFileNameFor(const QTravexFile* file) const;

    // The file items by complete path, as guarded pointers: a pass over them that lets the event loop run
    // sees freed items as null instead of touching them.
    QList<QPointer<QTravexFile>> fileItems() const;
    // Changes whenever a file item enters or leaves the file-path hash: a cache of fileItems() is
    // current while this stays the same.
    quint64 fileRevision() const;
    int fileCount() const;
    int folderCount() const;
    QTravexFile* folderAt(const QString& completePath) const;
    QList<QTravexFile*> roots() const { return m_roots; }
    QTravexFile* homeItem() const { return m_homeItem; }
    QTravexFile* dataRootItem() const { return m_dataRootItem; }
    const FileHistory& history() const { return m_history; }

    // Opens a local file with the desktop (openFolderInShell unless replaced, e.g. by tests).
    void setShellOpener(std::function<void(const QString&)> opener) { m_openInShell = std::move(opener); }

    // The proxy the view shows this model through (null: rows are this model's own).
    void setViewModel(QAbstractProxyModel* view);
    // Model row of a view row, -1 when it is outside the view.
    int sourceRowOf(int viewRow) const;
    int viewRowOf(int sourceRow) const;

    // The download check's timer; stopDownloadCheck stops it while an account has a paired box (the box does
    // the downloads), resumeDownloadCheck starts it again for an account without one.
    QTimer* downloadTimer() { return &m_timer; }
    void stopDownloadCheck();
    void resumeDownloadCheck();
    void setDownloadCheckIntervals(DownloadCheckIntervals intervals) { m_intervals = intervals; }
    DownloadCheckIntervals downloadCheckIntervals() const { return m_intervals; }
    // Paths in the stop list and files entered since the last check.
    QStringList stopList() const;
    // While held (the disk is full and downloads wait for space) the check starts no download; released, it
    // runs soon for what came meanwhile.
    void holdNewDownloads(bool held);
    int newFileCount() const;

    std::string printState() override;
    // The same text, made by the returned function from a copy of the items: it may run on another thread,
    // after the model has changed or gone.
    std::function<std::string()> stateText() const;

    // Told by an item while it is being destroyed.
    void itemDestroyed(QTravexFile* item, const QString& fullPath, bool isDir);

signals:
    void pathChanged(QString path);
    void searchGroup(QString path);
    void openedLocal(bool isLocal);
    void sendDownloadFiles(QList<QTravexFile*> files);
    void sendNotification(int type, QString msg, QObject* obj);
    void sendNotification(int type, QString msg);
    void currentItemChanged(QTravexFile* arg);
    void selectGroupLocation();
    void disableView(bool flag);

public slots:
    QTravexFile* getAt(int index);
    QString getFileName(int row);
    void onSendFile(QVariantMap map);
    void onOpenGroupLocation(QString path);
    int qmlGoUp();
    int qmlGoDown();
    void qmlOpenDirectory(int row);
    void qmlDownloadFile(int row);
    void qmlDownloadGroup();
    void qmlRenameFile(int row, QString name);
    int qmlSelectFile(QTravexFile* file);
    int qmlCount();
    void qmlPrevItem();
    void qmlNextItem();
    void qmlStartUpLocation();
    void qmlSelectUserHome();
    void qmlSelectTravexHome();
    // Moves the row's file or folder to the desktop's trash; what cannot go there is told to the user.
    void qmlRemoveFile(int row);
    void onSelectCloud(QString path);
    void setCurrentItem(QTravexFile* arg);
    void onLocationChange(QString path, bool action);
    void OnCheckFilesToDownload();
    // Around the maps of one workgroup of a peer's full index. What the peer offers there is what came in
    // between: entries the model holds as they are stay untouched, changed ones are updated, and when the
    // index was read to its end (complete) whatever else the peer offered there loses it.
    void onFullIndexBegin(QString owner, QString group);
    void onFullIndexEnd(QString owner, QString group, bool complete);

private:
    // Map intake.
    void addFile(const RemoteFileMap& map);
    void updateFile(const RemoteFileMap& map);
    void removeFile(const RemoteFileMap& map);
    bool checkMap(const RemoteFileMap& map, int action);
    bool insideItsWorkgroup(const QString& folder, const QString& name, const QString& group) const;
    // A workgroup whose folder this model made, or that this device publishes (its folder comes with this
    // device's own index, which may come after a peer's).
    bool isOwnWorkgroup(const QString& name) const;
    QString dataRootPath() const;
    QTravexFile* createItem(QTravexFile* folder, const RemoteFileMap& map);
    // Removes child from folder (rows removed when folder is current) and deletes it.
    void removeItem(QTravexFile* folder, QTravexFile* child);
    // Children last to first lose ownerId; those left neither local nor owned go.
    void dropOwnerBelow(QTravexFile* folder, const QString& ownerId);
    void unlocalBelow(QTravexFile* folder);

    // A peer's full index being merged (qtravexfilemodelmerge.cpp).
    struct MergePass
    {
        QSet<QTravexFile*> seen;  // items its maps named
    };
    MergePass* mergePassFor(const RemoteFileMap& map);
    // Whether an item the peer alone offers changed between file and folder (it is then made anew).
    static bool kindChanged(const QTravexFile* item, const RemoteFileMap& map);
    void mergeInto(QTravexFile* folder, QTravexFile* item, const RemoteFileMap& map);
    // Size, checksum and time from the map; the row tells its change when the folder is shown. With
    // onlyIfChanged, an item that already holds them is left alone.
    void setFileFields(QTravexFile* folder, QTravexFile* item, const RemoteFileMap& map, bool onlyIfChanged);
    // A peer's map for a local item: what it offers is kept aside, the item goes on showing its own file.
    static void keepOffered(QTravexFile* item, const RemoteFileMap& map);
    // An item no longer local shows what the peers offer (its row tells the change when shown).
    void showOffered(QTravexFile* folder, QTravexFile* item);
    // Size, checksum and time as the map gives them.
    static QTravexFile::Version versionOf(const RemoteFileMap& map);
    // The item's row tells its change when its folder is the one shown.
    void rowChanged(QTravexFile* folder, QTravexFile* item);
    // The names kept for files an offline owner took away protect their part files; a name whose part file
    // is not there protects nothing, and an owner going offline again and again with new names would grow
    // the list without end.
    void forgetOfflineNamesWithoutParts();

    // Taking away what a peer's complete full index of a workgroup no longer named, a slice at a time
    // (qtravexfilemodelsweep.cpp). The folders being walked stand on a stack; the rows a slice decided to
    // remove go in one pass over the folder's list (in ranges of rows when it is shown) before the slice
    // ends, so between slices every list is whole and other changes may come.
    struct SweepFrame
    {
        QPointer<QTravexFile> folder;
        bool unnamed = false;  // the index did not name the folder: everything below loses the peer
        bool goesWhenEmpty = false;  // left neither local nor offered: it goes once emptied
        int next = 0;          // row of the next child to look at
        std::vector<int> doomed;  // rows to remove, ascending, all before next
    };
    struct Sweep
    {
        QString key;    // owner + "\n" + workgroup
        QString owner;
        QSet<QTravexFile*> seen;  // items the index named, and those the peer's later maps named
        std::vector<SweepFrame> frames;
    };
    void startSweep(const QString& key, const QString& owner, QTravexFile* folder, QSet<QTravexFile*> seen);
    // One step of the front sweep: one child looked at, a folder finished or a batch of rows removed.
    void sweepStep(Sweep& sweep);
    void finishFrame(Sweep& sweep);
    void removeDoomed(SweepFrame& frame);
    // Rows of folder at these positions (ascending) left its list: the sweeps' places in it move up.
    void rowsLeft(const QTravexFile* folder, const std::vector<int>& rows);
    // A map of a peer that a sweep of that peer and workgroup is under way for names the item again.
    void keepFromSweeps(const RemoteFileMap& map, QTravexFile* item);
    // A set of named items no longer needed is freed in slices too: freeing tens of thousands of nodes at
    // once took 20 ms of the GUI thread.
    void retire(QSet<QTravexFile*>& set);
    void freeRetiredStep();

    // Hash entries.
    void enterFile(const QString& path, QTravexFile* item);
    void enterFolder(const QString& path, QTravexFile* item);
    void clearCurrent();
    void addToHistory(QTravexFile* folder);

    // Navigation.
    QTravexFile* makeRoot(const QString& name, const QString& path);
    void openFolder(QTravexFile* folder, bool withHistory);
    void openLocalFolder(QTravexFile* folder);
    void showHistoryEntry(int index);
    QTravexFile* childAtViewRow(int viewRow, const char* slot) const;

    // Download request from the screens.
    void collectDownloads(QTravexFile* item, QList<QTravexFile*>& files) const;
    void requestDownload(QTravexFile* item);

    void dumpTree(const QTravexFile* item, int level, std::vector<std::pair<int, QTravexFile::Dump>>& out) const;

    QTravexSystem* m_system;
    IDownloadQueue* m_downloads;
    DownloadCheckIntervals m_intervals;

    mutable QMutex m_mutex;
    QHash<QString, QTravexFile*> m_folders;  // complete path -> folder (remote-map folders and roots)
    QHash<QString, QTravexFile*> m_files;    // complete path -> file built from a remote map
    quint64 m_fileRevision = 0;              // bumped with every change of m_files
    QSet<QTravexFile*> m_newFiles;           // entered since the last check
    // Complete paths of entered files destroyed since the last check, and their task ids for withdrawing the
    // downloads. They grow by one per file a sweep takes away: in blocks, as one list would be copied whole
    // into a new block inside a slice each time it filled.
    std::deque<QString> m_stopList;
    std::deque<QString> m_stopTaskIds;
    QHash<QString, int> m_designedNames;     // designed part-file name -> entered files that have it
    QHash<QString, QString> m_offlinePartNames;  // part file -> path of the file an offline owner took away
    QHash<QString, MergePass> m_mergePasses;  // owner + "\n" + workgroup -> its full index being merged
    std::deque<Sweep> m_sweeps;               // in the order their indexes ended
    std::deque<QSet<QTravexFile*>> m_retired;  // sets waiting to be freed; never looked into
    QSet<QTravexFile*>::iterator m_retiredNext;  // in the first of them, once its freeing started
    bool m_retiredStarted = false;
    QTimer m_sweepTimer;
    int m_sweepSliceMs = kDefaultSweepSliceMs;
    QSet<QString> m_groupNames;               // the workgroups whose folders this model made

    QList<QTravexFile*> m_roots;
    QTravexFile* m_current = nullptr;
    QTravexFile* m_homeItem = nullptr;
    QTravexFile* m_dataRootItem = nullptr;
    FileHistory m_history;
    QTimer m_timer;
    bool m_checkStopped = false;
    bool m_partFilesSwept = false;  // the first check removes what an earlier run left in the download folder
    bool m_destroying = false;
    bool m_ownerOffline = false;  // while an offline owner's files are taken away
    bool m_newDownloadsHeld = false;
    QPointer<QAbstractProxyModel> m_view;
    std::function<void(const QString&)> m_openInShell;
};
