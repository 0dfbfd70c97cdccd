#pragma once

#include "downloadnotices.h"
#include "downloadspacewait.h"
#include "senderreturnretry.h"
#include "filedroptracker.h"
#include "idownloadqueue.h"
#include "indexuploader.h"
#include "peer/ipeerdataeventhandler.h"
#include "control/ipeerservereventhandler.h"
#include "partfilehasher.h"
#include "qfilecopier.h"
#include "qtravexconstants.h"
#include "qtravexcontactfilter.h"
#include "qtravexcontactmodel.h"
#include "qtravexdevicesmodel.h"
#include "qtravexfavoritesmodel.h"
#include "qtravexfile.h"
#include "qtravexfilemodel.h"
#include "qtravexfilemodelfilter.h"
#include "qtravexgroup.h"
#include "qtravexgroupmodel.h"
#include "qtravexlocationmodel.h"
#include "qtravexnotificationmodel.h"
#include "qtravexpairmodule.h"
#include "qtravexsearchmodel.h"
#include "qtravexsession.h"
#include "serialworker.h"
#include "transfermetatypes.h"
#include "variantmaplist.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>
#include <QUrl>

#include <functional>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PeerServerController;
class QThread;
class DataTask;
class QTravexLocalData;
class QTravexRemoteData;
namespace Travex {
namespace Utils {
class ServiceMenu;
}
}  // namespace Travex

// The object QML sees as "travex": owns the models, the local-data thread, the remote-index pool and the
// copy engine; turns network events into model changes and QML calls into requests.
//
// One facade, one file per concern:
//   qtravexsystem.cpp          construction, system start after each log-in, state dumps, shutdown
//   qtravexsystemnetwork.cpp   the network layer's handlers and the GUI-thread slots they lead to
//   qtravexsystemtimeline.cpp  writing, requesting and receiving timeline messages
//   qtravexsystemfiles.cpp     publishing the local index, starting downloads, putting finished ones in place
//   qtravexsystemworkgroups.cpp  the workgroups of the log-in reply
//   qtravexsystemgroupevents.cpp workgroup and membership events, replies and requests
//   qtravexsystemaddfiles.cpp    adding files, copies, stopping downloads, emptying folders, sync settings
//   qtravexsystemcontacts.cpp  contacts, invitations, device naming and removal
//   qtravexsystempairing.cpp   box pairing through one QTravexPairModule at a time
//   qtravexsystemaccount.cpp   emptying the models at a logout and when another account logs in
//
// Threads: everything runs on the GUI thread except the IPeerServerEventHandler and IPeerDataEventHandler
// operations, which network threads call. They touch no model: they emit this object's signals, connected
// to its own slots (queued across threads), or post a call to the GUI thread. The destructor clears this
// object from the peer server controller first, and that waits for calls in progress, so no handler ever
// runs on a destroyed core.
class QTravexSystem : public QObject, public IPeerDataEventHandler, public IPeerServerEventHandler
{
    Q_OBJECT
    Q_PROPERTY(QTravexConstants* Consts READ consts CONSTANT)
    Q_PROPERTY(QTravexFileModel* fileModel READ getFileModel NOTIFY fileModelChanged)
    Q_PROPERTY(QTravexContactModel* contactModel READ getContactModel NOTIFY contactModelChanged)
    Q_PROPERTY(QTravexDevicesModel* devicesModel READ getDevicesModel NOTIFY devicesModelChanged)
    Q_PROPERTY(QTravexSession* session READ getSession CONSTANT)
    Q_PROPERTY(QTravexGroupModel* groupModel READ getGroupModel NOTIFY groupModelChanged)
    Q_PROPERTY(QTravexFavoritesModel* favoritesModel READ getFavoritesModel NOTIFY favoritesModelChanged)
    Q_PROPERTY(QTravexNotificationModel* notificationModel READ getNotificationModel NOTIFY notificationModelChanged)
    Q_PROPERTY(QTravexContactFilter* contactFilterModel READ getContactFilterModel NOTIFY contactFilterModelChanged)
    Q_PROPERTY(QTravexSearchModel* searchModel READ getSearchModel NOTIFY searchModelChanged)
    Q_PROPERTY(QTravexFileModelFilter* fileModelFilter READ getFileModelFilter NOTIFY fileModelFilterChanged)
    Q_PROPERTY(QTravexLocationModel* locations READ getLocations WRITE setLocations NOTIFY locationsChanged)
    Q_PROPERTY(QTravexPairModule* pairModule READ getPairModule NOTIFY pairModuleChanged)
    Q_PROPERTY(QString travexVersion READ travexVersion CONSTANT)
    Q_PROPERTY(bool isMyDeviceOnline READ isMyDeviceOnline WRITE setIsMyDeviceOnline NOTIFY isMyDeviceOnlineChanged)

public:
    // Everything that differs between an installation and a test.
    struct Options
    {
        QTravexSession::Options session;
        // Null: the process-wide controller.
        PeerServerController* peerServer = nullptr;
        // Where downloads are queued; null: the peer server controller. Not owned.
        IDownloadQueue* downloadQueue = nullptr;
        // initSystem lets queued events run this long before it tells the screens the system is ready.
        int initWaitMs = 3000;
        // The first state dump after construction, then the interval between dumps.
        int firstStatesDumpMs = 20000;
        int statesDumpMs = 60000;
        // Timings of the local index and of the download check; negative keeps the models' own defaults.
        int publishIntervalMs = -1;
        // The largest compressed index one publication may carry; negative keeps the message limit.
        qint64 maxIndexBytes = -1;
        int downloadCheckStartMs = -1;
        int downloadCheckNewFileMs = -1;
        int downloadCheckIdleMs = -1;
        // Completed downloads are told once they pause, one notification per workgroup.
        DownloadNotices::Timing downloadNotices;
        // Downloads stopped by a full disk: how they come back, and how free space is read (null: the volume's).
        DownloadSpaceWait::Timing downloadSpace;
        DownloadSpaceWait::FreeSpace freeSpace;
        // A download that failed because its sender went away is asked for again this long after a sender's return.
        int senderReturnRetryMs = 2000;
        // The window whose being on screen decides, with the timeline screen, whether a timeline message
        // counts as unread; null: none, so every new message of a group counts.
        QWidget* rootWidget = nullptr;
        // Workgroups, memberships and files: the pause between a new workgroup's folder and what follows it
        // (selecting it, its welcome message), which lets the local data set the folder up first.
        int groupAddPauseMs = 1000;
        // Where the welcome message of a new workgroup sends its readers for a storage.
        QString storageAddress = QStringLiteral("https://travex.example/box");
        // Ports and time limits of the box pairing.
        QTravexPairModule::Options pairModule;
        // Ends the application when this installation was removed from the account; null: QCoreApplication::quit.
        std::function<void()> quitApplication;
        Options();
    };

    static const char kVersion[];

    // widget: the main window, receiver of showTray, sendSystemNotification, isMyDeviceOnlineChanged and
    // setAppTitle when it has the matching slots. No Qt parent: the owner deletes the object.
    explicit QTravexSystem(QObject* widget = nullptr);
    QTravexSystem(QObject* widget, const Options& options);
    ~QTravexSystem() override;
    QTravexSystem(const QTravexSystem&) = delete;
    QTravexSystem& operator=(const QTravexSystem&) = delete;

    QTravexConstants* consts() const { return Consts; }
    QTravexFileModel* getFileModel() const { return fileModel; }
    QTravexContactModel* getContactModel() const { return contactModel; }
    QTravexDevicesModel* getDevicesModel() const { return devicesModel; }
    QTravexSession* getSession() { return &session; }
    QTravexGroupModel* getGroupModel() const { return groupModel; }
    QTravexFavoritesModel* getFavoritesModel() const { return favoritesModel; }
    QTravexNotificationModel* getNotificationModel() const { return notificationModel; }
    QTravexContactFilter* getContactFilterModel() const { return contactFilterModel; }
    QTravexSearchModel* getSearchModel() const { return searchModel; }
    QTravexFileModelFilter* getFileModelFilter() const { return fileModelFilter; }
    QTravexLocationModel* getLocations() const { return locations; }
    QTravexPairModule* getPairModule() const { return pairModule; }
    QTravexRemoteData* remoteData() const { return m_remoteData; }
    QTravexLocalData* localData() const { return m_localData; }
    PeerServerController* peerServerController() const { return peerServer; }
    QString travexVersion() const;
    bool isMyDeviceOnline() const { return m_isMyDeviceOnline.load(); }
    bool isInitialised() const { return m_initialised; }

    qulonglong ownUserId();
    static QByteArray compress(const QByteArray& data, int level);
    static QByteArray uncompress(const QByteArray& data);

    // Contacts, devices, box pairing, account
    void writeIntSetting(QString key, int value);
    // The user whose contacts, groups and files the models hold (0: none).
    qulonglong accountUserId() const { return m_accountUserId; }

    // Timeline messages written by the system itself (a member joined, files were added, ...).
    void sendSystemTimelineMessage(qulonglong groupId, qulonglong userId, QString name, QString msg);

    // IPeerServerEventHandler (network threads)
    void OnServerConnected() override;
    void OnServerDisconnected() override;
    void OnNodeStatusChanged(std::vector<unsigned char> data) override;
    void OnNodeStatus(unsigned long long userId, std::string nodeData, bool status) override;
    void OnServerText(std::string text) override;
    void OnGetIndex(unsigned long long nodeId, const std::string& nodeName, const char* data,
                    unsigned long long size) override;
    void OnDeviceChanged(std::vector<unsigned char> json) override;
    void OnUserContactChanged(std::vector<unsigned char> json) override;
    void OnGroupChanged(std::vector<unsigned char> json) override;
    void OnUserGroupChanged(std::vector<unsigned char> json) override;
    void OnGetTimeLine(unsigned long long groupId, unsigned char type, std::vector<unsigned char> messages) override;

    // IPeerDataEventHandler (network threads)
    void OnDataTaskProgress(const std::string& fullpath, const int64_t& filepos) override;
    void OnDataTaskCompleted(const std::string& fullpath) override;
    void OnDataTaskError(const std::string& fullpath, const std::string& error) override;
    void OnPeerDisconnected(const std::string& peerName, const bool& relink) override;

public Q_SLOTS:
    void initSystem(QString contactJson, QString devicesJson, QString groupsJson, QString sessionHash,
                    QString deviceHash, UserDataController* userDataManager);
    void onUpdateStatesLogs();
    void onStartUpDone();
    void onBuildLocalDataFinished();
    void onChangeFileNamePop(QString fileName);
    void onCopying(bool copying);
    void onOpenedLocal(bool isLocal);
    void onTravexNotificationChanged(int source, int count);
    void setLocations(QTravexLocationModel* locations);
    void setRootWidget(QWidget* widget);

    // Network events on the GUI thread.
    void OnTaskProgress(std::string fullpath, int64_t filepos);
    void OnTaskCompleted(std::string fullpath);
    void OnTaskError(std::string fullpath, std::string error);
    void onNodeStatus(QVariantMap map);
    void onNodeStatus(qulonglong userId, QString nodeData, bool status);
    void onServerConnectedPrivate();
    void onServerDisconnectedPrivate();
    void onChangeGroupSignal(QTravexGroup* group);
    void onTimelineShown(QTravexGroup* group);
    void onLogout();
    void onNetworkStatusChanged(bool isOnline);
    void qmlCheckOnline();
    void setIsMyDeviceOnline(bool online);

    // Timeline.
    void qmlSendTimeLineMsg(qulonglong groupId, QString msg);
    void onLoadTimeLine(qulonglong groupId, uint offset);
    void onSetTimelineMsg(qulonglong groupId, uchar dataType, QList<QVariantMap> dataList);

    // Files.
    void onSendLocalData(bool isUpdate, char type, char broadcast, QString data, bool getIndex);
    void copierError(int id, QFileCopier::Error error, bool stopped);
    // A copy of dropped files ended: its drop is told once its last copy has.
    void onCopyEnded(int copy, QFileCopier::Error error);
    void onSendDownloadFiles(QList<QTravexFile*> files);

    // Workgroups.
    void qmlGroupInvitation(qulonglong groupId, bool accept);

    // Workgroups, memberships and files
    void onGroupChangedPrivate(QVariantMap map);
    void onUserGroupChangedPrivate(QVariantMap map);
    void onSetGroup(QVariantMap map);
    void onSetUserGroup(QVariantMap map);
    void onGroupUsers(qulonglong groupId, QList<QVariantMap> dataList);
    void qmlCreateGroup(QString groupName);
    bool qmlGroupExists(QString groupName);
    void qmlRemoveGroup(QTravexGroup* group);
    void qmlAddFiles(QList<QUrl> fileList);
    void copyFromOtherLocation(QTravexGroup* group, int fileIndex);
    void qmlStopFile(int row);
    void qmlPauseFile(int row);
    void qmlResumeFile(int row);
    void onRequestDownloadFile(DataTask* datatask);
    void qmlRemoveLocalFilesFromGroup(QTravexGroup* group);
    void askForGroupSyncModeChange();
    void changeGroupSyncMode(qulonglong groupID, QString groupName, bool syncEnable);
    QTravexDevice* checkNewDevice();
    void generateActivationChangeEvent();
    // Contacts, devices, box pairing, account
    void qmlSendInvitation(QString email, QString msg, qulonglong groupId);
    void qmlContactInvitation(qulonglong contactId, bool accept);
    void qmlRemoveContact(qulonglong contactId);
    bool qmlAddUserToGroup(qulonglong groupId, qulonglong contactId);
    void qmlRemoveUserFromGroup(qulonglong groupId, qulonglong contactId);
    void qmlRemoveDevice(QString deviceHash);
    void qmlSetDeviceName(QString name, QString deviceId);
    void qmlSetActiveDeviceName(QString name);
    void qmlOpenGroup(qulonglong groupId);
    void qmlOpenGroupFromSearch(qulonglong groupId);
    void qmlOpenContactLocation(qulonglong uid);
    void setSettingsValue(QString key, QVariant value);
    void UserContactChanged(QVariantMap map);
    void onSetUserContact(QVariantMap map);
    void onSendInvitation(QVariantMap map);
    void onDeviceChangedPrivate(QVariantMap map);
    void qmlOnDazaviZavLinkButton(QString password);
    void onPairModuleInit(QString password);
    void tboxGetWifiList();
    void tboxSetupWifi(QString wifi, QString pass);
    void tboxParinigFinished();
    void cancelPairing();
    void onDazaviZavConnected(char pin);
    void onDazaviZavLoginStarted();
    void onDazaviZavPairSuccess(QString tboxDevId);
    void onDazaviZavPairError(uint code, QString error);
    void onDazaviZavSetWifiList(int status, QStringList list);
    void onDazaviZavWifiStatus(int error, QString text);
    void onDazaviZavPairingError(QString error);

    // Service key sequence: the main screen forwards its Ctrl+Alt keys here (Qt::Key_unknown for others).
    void onServiceMenuKeyPressed(int key);

Q_SIGNALS:
    void fileModelChanged();
    void contactModelChanged();
    void devicesModelChanged();
    void groupModelChanged();
    void favoritesModelChanged();
    void notificationModelChanged();
    void contactFilterModelChanged();
    void searchModelChanged();
    void fileModelFilterChanged();
    void locationsChanged(QTravexLocationModel* locations);
    void pairModuleChanged();
    void isMyDeviceOnlineChanged(bool online);

    void systemInitReady();
    void buildLocalData();
    void startMain();
    void showTray(bool show);
    void enableFileTable(bool enable);
    void setAppTitle(QString title);
    void sendSystemNotification(QString title, QString msg);
    void changeFileNamePop(QString fileName);
    void copying(bool copying);
    void openedLocal(bool isLocal);
    void travexNotificationChanged(int source, int count);
    void sendNotification(int type, QString msg, QObject* obj);
    // A notification the user answers from the list (accept or decline).
    void sendNotificationToAnswer(int type, QString msg, QObject* obj);
    void loggedOut();

    // Contacts, devices, box pairing, account
    void initPairModule(QString password);
    void dazaviZavConnected(char pin);
    void dazaviZavLoginStarted();
    void dazaviZavPairSuccess(QString tboxDevId);
    void dazaviZavPairError(uint code, QString error);
    void dazaviZavSetWifiList(int status, QStringList list);
    void dazaviZavWifiStatus(int error, QString text);
    void dazaviZavPairingError(QString error);
    void qmlPair();

    // Toward the local data (its thread).
    void addGroupToLocalData(QVariantMap map);
    void removeFromLocalData(QStringList listToRemove, bool isPublic);
    void getLocalData(bool isPublic);
    void setToRemoveFromLocalData(QStringList listToRemove, bool isPublic);

    // Emitted on network threads, received by this object's slots on the GUI thread.
    void groupChanged(QVariantMap map);
    void userGroupChanged(QVariantMap map);
    void deviceChanged(QVariantMap map);
    void userContactChanged(QVariantMap map);
    void nodeStatus(qulonglong userId, QString nodeData, bool status);
    void nodeStatus(QVariantMap map);
    void serverConnected();
    void serverDisconnected();
    void taskCompleted(std::string fullpath);
    void taskError(std::string fullpath, std::string error);
    void taskProgress(std::string fullpath, int64_t filepos);
    void setTimelineMsg(qulonglong groupId, uchar dataType, QList<QVariantMap> dataList);

    // Workgroups, memberships and files
    void showSharingFilesMessage();
    void wrongFileNames(QStringList namesList);
    void showGroupSyncModeChangeMessageBox(qulonglong groupID, QString groupName, bool syncEnabled);

private:
    friend class QTravexSystemTest;

    struct InitArguments
    {
        QString contactJson, devicesJson, groupsJson, sessionHash, deviceHash;
        UserDataController* userDataManager = nullptr;
    };

    // Start-up.
    void buildModels();
    void connectModels();
    void runInit(const InitArguments& args);
    void addOwnContact();
    void shutdown();

    // Workgroups.
    void buildGroups(const QString& groupsJson);
    // An invitation to a workgroup whose owner is set: accepted at once when the owner is one of the user's
    // contacts, active and not pending, else offered to the user to accept or decline.
    void receiveGroupInvitation(QTravexGroup* group);

    // Network events.
    void applyRemoteIndex(qulonglong nodeId, const QString& nodeName);
    void requestGroupPage(QTravexGroup* group);

    // Timeline.
    void countUnread(qulonglong groupId, const QList<QVariantMap>& dataList);
    // The root window is on screen: visible and not minimised.
    bool rootWindowShown() const;
    // The screen shows the group's timeline in a window on screen: what arrives there is seen, not unread.
    bool timelineShown(const QTravexGroup* group) const;
    // The group's unread count goes, and the badge drops by as much.
    void clearUnread(QTravexGroup* group);
    // A window shown again shows the timeline it showed when it went: that one is read.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool sendTimelineMessage(qulonglong groupId, qulonglong userId, const QString& name, const QString& msg);

    // Contacts, devices, box pairing, account
    void connectContactsAndDevices();
    void connectPairing();
    void addInvitedContact(const QVariantMap& userData);
    void settleContactInvitation(qulonglong userId);
    void addInvitedMember(const QVariantMap& groupData);
    // Forgets the pair module (pairModuleChanged) and has it deleted once its queued signals are through.
    void dropPairModule(bool stopFirst);
    // Before the models are filled for a log-in: a different account than the one they or the disk hold
    // is cleared away first.
    void prepareAccount();
    // Empties every model of account data and the download bookkeeping; the folders on disk stay.
    void clearAccount();

    // Downloads.
    // The download folder, looked up once (the lookup creates it).
    QString partFolder();
    // Completed downloads waiting to be put in place, a slice of this thread's time at a time.
    void putCompletedInPlace();
    void completeDownload(const std::string& fullpath);
    // A download the full disk stopped: kept with its part file until space frees.
    void pauseForSpace(QTravexFile* file);
    void resumeAfterSpace(const QStringList& paths);
    // Failed downloads that a returned node offers are queued again.
    void retryAfterReturn(const QStringList& paths, const QSet<QString>& nodes);

    // Workgroups, memberships and files
    // A new workgroup item with its folder and index entry; `then` runs after the pause, unless the group
    // is gone by then.
    QTravexGroup* addGroup(qulonglong groupId, const QString& name, bool isActive, bool isMine,
                           const QVariantMap& map, std::function<void(QTravexGroup*)> then = {});
    // An invited workgroup whose invitation was accepted becomes a visible one with its folder.
    void activateGroup(QTravexGroup* group, const QVariantMap& map);
    // Drops the group and lowers the badge by its unread count; its folder, index entry and favourite go
    // too unless another group of that name still uses them.
    void removeGroup(QTravexGroup* group);
    // Another active group of the same name uses the folder.
    bool nameSharedWithAnotherGroup(const QTravexGroup* group) const;
    void refreshSharedRoots();
    QTravexContact* contactFrom(const QVariantMap& map, const QString& firstKey, const QString& lastKey,
                                const QString& avatarKey);
    void connectGroupRoads();
    // Files added by a drop: the timeline line of what came in, a notification of what did not.
    void announceDrop(const FileDropTracker::Drop& drop);
    struct LocationCopy
    {
        QString fileName;
        QString groupName;
    };
    // A copy from another location ended: "Copy ..." once the file is in, else why it is not.
    void announceLocationCopy(const LocationCopy& copy, QFileCopier::Error error);
    void showLocationCopies();

    QTravexSession session;
    QTravexConstants* Consts = nullptr;
    QTravexFileModel* fileModel = nullptr;
    QTravexContactModel* contactModel = nullptr;
    QTravexContactFilter* contactFilterModel = nullptr;
    QTravexDevicesModel* devicesModel = nullptr;
    QTravexGroupModel* groupModel = nullptr;
    QTravexFavoritesModel* favoritesModel = nullptr;
    QTravexNotificationModel* notificationModel = nullptr;
    QTravexSearchModel* searchModel = nullptr;
    QTravexFileModelFilter* fileModelFilter = nullptr;
    QTravexLocationModel* locations = nullptr;
    QTravexPairModule* pairModule = nullptr;
    Travex::Utils::ServiceMenu* serviceMenu = nullptr;
    QTravexLocalData* m_localData = nullptr;
    QTravexRemoteData* m_remoteData = nullptr;
    QThread* m_localDataThread = nullptr;
    PeerServerController* peerServer = nullptr;
    std::unique_ptr<IDownloadQueue> m_ownDownloadQueue;
    IDownloadQueue* m_downloadQueue = nullptr;
    UserDataController* userDataManager = nullptr;
    bool m_initialised = false;
    // Download road: complete path of a download whose content did not match its index -> tries so far.
    QMap<QString, int> m_checksumRetries;
    // Follows running downloads, so their content check needs no second read of the file.
    PartFileHasher m_partHashes;
    DownloadNotices m_downloadNotices;
    DownloadSpaceWait m_spaceWait;
    SenderReturnRetry m_senderRetry;
    std::deque<std::string> m_completed;
    QTimer m_completionTimer;
    QTimer m_releaseTimer;
    // Compresses and sends the local index texts off the GUI thread.
    std::unique_ptr<IndexUploader> m_indexUploader;
    // Writes the file model's state dump off the GUI thread.
    SerialWorker m_stateWriter;
    QString m_partFolder;
    QFileCopier copier;
    // Drops of files whose copies still run.
    FileDropTracker m_fileDrops;
    // Copies from another location into a workgroup, by copy number, told to the user when they end.
    QHash<int, LocationCopy> m_locationCopies;
    QObject* m_widget = nullptr;
    QPointer<QWidget> m_rootWidget;
    QTimer statesTimer;
    std::atomic<bool> m_isMyDeviceOnline{true};
    qulonglong m_accountUserId = 0;
    // The account of the last log-in, kept across a logout.
    qulonglong m_lastLoadedUserId = 0;

    Options m_options;
    // Re-entrance guard of initSystem: the models are built once, before the wait; a call arriving while
    // one runs (a restore reply and a log-in reply, a quick re-login) waits for it to finish.
    bool m_modelsBuilt = false;
    bool m_initRunning = false;
    std::unique_ptr<InitArguments> m_pendingInit;
};
