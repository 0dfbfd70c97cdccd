#pragma once

#include "indexnode.h"
#include "indexpayload.h"
#include "qtravexlocaldatahelper.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>

class QTimer;
class QTravexFolderWatcher;

// Timings and places of the local index; tests shorten the waits and point it at their own folders.
struct QTravexLocalDataSettings
{
    QString dataRoot;         // ends with "/"; empty: travexFolderPath()
    QString publicIndexPath;  // empty: publicIndexPath()
    int publishIntervalMs = 60000;
    int groupPauseMs = 50;  // between the full index texts of two workgroups
    // The full index texts that follow changes wait until the changes pause this long, so a burst of
    // changes is followed by one set of texts; but never longer than the second value after the first
    // change they cover.
    int changePublishQuietMs = 3000;
    int changePublishMaxDelayMs = 30000;
    // Waiting for added files to stop growing: at most this many passes, each pausing by the size of
    // the largest file still growing: above thresholds[i] pauses[i], below all of them the last one.
    int growthMaxPasses = 1000;
    std::array<qint64, 4> growthThresholds{{100000000, 10000000, 1000000, 10000}};
    std::array<int, 5> growthPausesMs{{5000, 2000, 1000, 500, 50}};
    // Largest compressed index text one "setindex" message carries.
    qint64 maxIndexBytes = IndexPayload::kMaxCompressedSize;
    // Long pauses are slept in slices of this length, so a thread asked to finish stops promptly.
    int pauseSliceMs = 50;
    // A file's stamp vouches for its checksum only when the file was this long unchanged when it was
    // stamped (file times move in ticks, or in two seconds on some file systems).
    int stampSettleMs = 2000;
};

// Owns the local index of the shared workgroup folders: builds or updates it at start, turns folder
// changes into index edits and change messages, keeps ".data/public.json" written and publishes one
// full index text per workgroup. Lives on a thread of its own; every slot runs there. Before quitting
// that thread, call requestInterruption() on it so that waits and walks in progress end.
class QTravexLocalData : public QObject
{
    Q_OBJECT
public:
    explicit QTravexLocalData(const QTravexLocalDataSettings& settings = QTravexLocalDataSettings());
    ~QTravexLocalData() override;

    // The index as a tree, made afresh at each call (for inspection: the index itself is held as
    // entries). Read from the index file on first use: a start that finds no change reads nothing.
    const IndexTree& publicTree();
    QTravexFolderWatcher* watcher() const { return m_watcher; }
    const QStringList& groupsToRemove() const { return m_groupsToRemove; }
    // Files read for their checksums so far.
    quint64 filesHashed() const { return m_helper.filesHashed(); }

    // Moves the folder of a removed workgroup to the trash (an empty one is removed): only a direct child of
    // the data root, never a link. A folder the trash cannot take stays where it is. False when it stays.
    bool removeGroupFiles(const QString& name);

signals:
    void buildFinished();
    void loadLocalData(QString data, bool startUp = false);
    void sendLocalData(bool isUpdate, char type, char broadcast, QString data, bool getIndex);
    void error(QString msg);  // a failure to show the user
    // What became of a removed workgroup's folder that held anything: moved to the trash, or kept (why).
    void groupFilesRemoved(QString name, bool moved, QString reason);
    void copyingFile(bool arg);
    void changeFileName(QString fileName);

public slots:
    void sendActualIndex();
    void onBuildLocalData();
    void onDirectoryChanged(QString path);
    void onAbort();
    void onCreateGroupPriv(QVariantMap map);
    void onCreateGroup(QString path, QString name, bool isPublic);
    void onDeleteGroup(QStringList list, bool isPublic);
    void setGroupsToRemove(QStringList groups, bool isPublic);
    void getLocalData(bool isPublic);

private:
    void process();
    void prepareAndEmit(bool isUpdate, char type, char broadcast, bool getIndex, bool doEmit);
    QTravexLocalDataHelper::GroupMap readPublicGroups() const;
    // false when the thread was asked to finish while waiting.
    bool waitWhileGrowing(const QString& dir, const QStringList& names);
    int growthPause(qint64 size) const;
    bool pause(int ms) const;
    bool stopRequested() const;
    void handleChange(const QString& path);
    // Full index texts once the changes pause (see QTravexLocalDataSettings).
    void publishAfterChanges();
    void publishChanged();
    // Saves the public index, and the stamps of its files beside it; false (and the index kept for the
    // next save) when it could not.
    bool savePublic();
    // The stamps of the index held in memory, for the index file as it is (not while it lags behind).
    void saveStamps();
    // The stamps kept for the index file, set on the index just read from it.
    void loadStamps();
    bool removeGroups(const QStringList& list, bool isPublic);
    void ensureTree();
    // The first build, written to the index file as it is made; false when the thread is stopping.
    bool buildIndexFile(const QTravexLocalDataHelper::GroupMap& groups);
    // An index text too large for one "setindex" is refused here with an Error line and error(), so
    // it is never handed on to be published.
    // A change message fitting says nothing of the whole index: only a whole index that fits re-arms the
    // user's notice.
    bool publishable(const QString& text, const QString& group, bool wholeIndex = true);

    QTravexLocalDataSettings m_settings;
    bool m_abort = false;
    LocalIndex m_publicTree;
    LocalIndex m_privateTree;
    IndexTree m_publicView;  // publicTree()'s copy
    QTravexLocalDataHelper m_helper;
    QString m_publicIndexPath;
    QString m_privateIndexPath;
    QStringList m_groupsToRemove;
    bool m_idle = true;
    bool m_pendingRequest = false;
    bool m_building = true;
    bool m_publicDirty = false;  // the tree holds what the index file does not
    bool m_treeLoaded = false;   // false: the index file is the index, not yet read into the tree
    QTravexFolderWatcher* m_watcher = nullptr;
    QTimer* m_timer = nullptr;
    QTimer* m_changeTimer = nullptr;
    QElapsedTimer m_unpublishedSince;  // valid while changes wait for their full texts
    QString m_dataRoot;
    QSet<QString> m_tooLarge;  // workgroups whose refusal the user was told of
};
