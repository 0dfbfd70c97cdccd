// Construction, the system start after each log-in, the periodic state dumps and the shutdown.
#include "qtravexsystem.h"

#include "allocatorlimits.h"

#include "indexpayload.h"
#include "markuptext.h"

#include "log/logger.h"
#include "peerserverdownloadqueue.h"
#include "control/peerservercontroller.h"
#include "peer/peerdatacontroller.h"
#include "qtravexcontact.h"
#include "qtravexlocaldata.h"
#include "qtravexremotedata.h"
#include "servicemenu.h"
#include "travexutils.h"

#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QMetaMethod>
#include <QThread>
#include <QTimer>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// The main window is a shell class the core does not link against: it is reached by its slots' names, and
// a window without one of them simply misses that signal.
void connectToWidget(QObject* sender, const char* signal, QObject* widget, const char* slot)
{
    if (!widget)
        return;
    const QByteArray normalised = QMetaObject::normalizedSignature(slot + 1);
    if (widget->metaObject()->indexOfSlot(normalised.constData()) < 0)
        return;
    QObject::connect(sender, signal, widget, slot);
}

}  // namespace

const char QTravexSystem::kVersion[] = "1.6.4-0000000";

QTravexSystem::Options::Options() = default;

QTravexSystem::QTravexSystem(QObject* widget) : QTravexSystem(widget, Options())
{
}

QTravexSystem::QTravexSystem(QObject* widget, const Options& options)
    : QObject(nullptr),
      session(options.session),
      m_downloadNotices(options.downloadNotices),
      m_spaceWait(options.downloadSpace, options.freeSpace),
      m_senderRetry(options.senderReturnRetryMs),
      m_widget(widget),
      m_rootWidget(options.rootWidget),
      m_options(options)
{
    if (m_rootWidget)
        m_rootWidget->installEventFilter(this);
    // Queued signals below carry these; they must be known before the first connect.
    registerTransferMetaTypes();
    peerServer = options.peerServer ? options.peerServer : PeerServerController::Instance(this, this);
    // The process-wide controller keeps the handlers of its first caller: a later core claims them.
    peerServer->SetEventHandlers(this, this);
    m_indexUploader.reset(new IndexUploader(
        [this](bool isUpdate, char type, char broadcast, const QByteArray& compressed, bool getIndex) {
            peerServer->SetIndex(isUpdate, type, broadcast, compressed.constData(),
                                 static_cast<unsigned long long>(compressed.size()), getIndex);
        }));
    Consts = new QTravexConstants;
    copier.setAutoReset(true);

    connect(&session, &QTravexSession::initSystem, this, &QTravexSystem::initSystem);
    connectToWidget(this, SIGNAL(showTray(bool)), m_widget, SLOT(onShowTray(bool)));
    connectToWidget(this, SIGNAL(sendSystemNotification(QString, QString)), m_widget, SLOT(showMessage(QString, QString)));
    connectToWidget(this, SIGNAL(isMyDeviceOnlineChanged(bool)), m_widget, SLOT(onOnlineStatusChanged(bool)));
    connectToWidget(this, SIGNAL(setAppTitle(QString)), m_widget, SLOT(setAppTitle(QString)));
    connectPairing();
    connect(&m_downloadNotices, &DownloadNotices::notice, this, &QTravexSystem::sendNotification);
    connect(&m_spaceWait, &DownloadSpaceWait::resume, this, &QTravexSystem::resumeAfterSpace);
    m_spaceWait.setKnown([this](const QString& path) { return fileModel && fileModel->findFile(path); });
    connect(&m_spaceWait, &DownloadSpaceWait::fullChanged, this, [this](bool full) {
        if (fileModel)
            fileModel->holdNewDownloads(full);
    });
    connect(&m_senderRetry, &SenderReturnRetry::retry, this, &QTravexSystem::retryAfterReturn);
    m_completionTimer.setSingleShot(true);
    m_completionTimer.setInterval(1);
    connect(&m_completionTimer, &QTimer::timeout, this, &QTravexSystem::putCompletedInPlace);
    m_releaseTimer.setSingleShot(true);
    // Once downloads and received indexes pause this long, the memory their bursts freed goes back.
    m_releaseTimer.setInterval(10000);
    connect(&m_releaseTimer, &QTimer::timeout, this, [] { releaseFreeMemory(); });
    connect(&statesTimer, &QTimer::timeout, this, &QTravexSystem::onUpdateStatesLogs);
    statesTimer.start(m_options.firstStatesDumpMs);
}

QTravexSystem::~QTravexSystem()
{
    shutdown();
}

void QTravexSystem::shutdown()
{
    // Network threads call this object: from here on they find no handler, and none is still running.
    peerServer->ClearEventHandlers();
    // The text under way goes out; the network stops after it. A state dump under way ends before the
    // file model goes.
    m_indexUploader->stop();
    m_stateWriter.stop();
    statesTimer.stop();
    delete pairModule;
    pairModule = nullptr;
    if (m_initialised || m_modelsBuilt) {
        peerServer->Stop();
        if (m_localDataThread) {
            m_localDataThread->requestInterruption();
            m_localDataThread->quit();
            m_localDataThread->wait();
        }
        // Partial transfers do not outlive the process; a folder that will not go is left as it is.
        QDir download(travexFolderPath() + QStringLiteral(".download"));
        if (download.exists() && !download.removeRecursively())
            travexLog()->Error("Travex system: remove errror " + download.path().toStdString());
    }
    // The file model calls the download queue until it goes; the models go with this object (children),
    // so the queue must outlive them: delete them now, while it exists.
    delete fileModelFilter;
    fileModelFilter = nullptr;
    delete searchModel;
    searchModel = nullptr;
    delete fileModel;
    fileModel = nullptr;
    delete Consts;
    Consts = nullptr;
}

QString QTravexSystem::travexVersion() const
{
    return QString::fromLatin1(kVersion);
}

qulonglong QTravexSystem::ownUserId()
{
    return session.user()->userId();
}

QByteArray QTravexSystem::compress(const QByteArray& data, int level)
{
    return qCompress(data, level);
}

QByteArray QTravexSystem::uncompress(const QByteArray& data)
{
    // Bounded like every payload from the network: empty for damaged or oversized data.
    QByteArray text;
    QString why;
    IndexPayload::uncompress(data, text, why);
    return text;
}

void QTravexSystem::setLocations(QTravexLocationModel* value)
{
    if (locations == value)
        return;
    locations = value;
    emit locationsChanged(value);
}

void QTravexSystem::setRootWidget(QWidget* widget)
{
    if (m_rootWidget)
        m_rootWidget->removeEventFilter(this);
    m_rootWidget = widget;
    if (m_rootWidget)
        m_rootWidget->installEventFilter(this);
}

// ------------------------------------------------------------------------------------------ initSystem

void QTravexSystem::initSystem(QString contactJson, QString devicesJson, QString groupsJson, QString sessionHash,
                               QString deviceHash, UserDataController* userDataManagerArg)
{
    InitArguments args{contactJson, devicesJson, groupsJson, sessionHash, deviceHash, userDataManagerArg};
    if (m_initRunning) {
        // The running call waits in a nested event loop: this one runs once that call has finished.
        travexLog()->Info("initSystem: a start is already running, this one follows it");
        m_pendingInit.reset(new InitArguments(args));
        return;
    }
    m_initRunning = true;
    const QPointer<QTravexSystem> self(this);
    runInit(args);
    if (!self)
        return;
    m_initRunning = false;
    if (m_pendingInit) {
        std::shared_ptr<InitArguments> next(m_pendingInit.release());
        QMetaObject::invokeMethod(
            this,
            [this, next]() {
                initSystem(next->contactJson, next->devicesJson, next->groupsJson, next->sessionHash,
                           next->deviceHash, next->userDataManager);
            },
            Qt::QueuedConnection);
    }
}

void QTravexSystem::runInit(const InitArguments& args)
{
    if (!m_modelsBuilt) {
        // Marked before anything can let the event loop run.
        m_modelsBuilt = true;
        buildModels();
        connectModels();
        m_localData->moveToThread(m_localDataThread);
        m_localDataThread->start(QThread::InheritPriority);
        locations->init();
        fileModel->initLocations();
        addOwnContact();
    }

    userDataManager = args.userDataManager;
    prepareAccount();
    contactFilterModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    contactFilterModel->setSourceModel(contactModel);
    contactModel->parseContacts(args.contactJson);
    devicesModel->parseDevices(args.devicesJson);
    devicesModel->setDeviceOnline(args.deviceHash);
    devicesModel->setCurrentDevice(args.deviceHash);
    // Decided per account: a previous account's box says nothing about this one.
    if (devicesModel->hasStorage())
        fileModel->stopDownloadCheck();
    else
        fileModel->resumeDownloadCheck();
    buildGroups(args.groupsJson);
    groupModel->loadFavorites();

    refreshSharedRoots();
    // Index texts handed over before this session starts (the previous account's) are not sent on it.
    m_indexUploader->endSession();
    peerServer->Start(args.sessionHash.toStdString(), args.deviceHash.toStdString());
    // Without a listener no other device can fetch anything from this one; the log alone says it to nobody.
    if (peerServer->PeerPort() == 0)
        emit sendNotification(
            0, QStringLiteral("Other devices cannot fetch files from this computer: its peer port is in use."),
            nullptr);
    emit setAppTitle(QStringLiteral("Trav.ex - ") + session.user_login());

    const QPointer<QTravexSystem> self(this);
    QEventLoop loop;
    QTimer::singleShot(m_options.initWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::WaitForMoreEvents);
    if (!self)
        return;

    emit systemInitReady();
    emit buildLocalData();
    emit startMain();
    emit showTray(true);
    m_initialised = true;
}

void QTravexSystem::addOwnContact()
{
    QTravexUser* user = session.user();
    // Named as every other contact is, so the lines that name the user read "First Last".
    auto* own = new QTravexContact(ownUserId(), QString::fromStdString(user->data().firstName),
                                   QString::fromStdString(user->data().lastName), user->avatarUrl(), false, false);
    own->setIsOnline(true);
    contactModel->addContact(own, false);
}

// --------------------------------------------------------------------------------------- state dumps

void QTravexSystem::onUpdateStatesLogs()
{
    if (devicesModel)
        devicesModel->writeState();
    if (fileModel && fileModel->hasStateFile()) {
        // The text of every item is made and written on a thread of its own, from a copy taken here.
        m_stateWriter.post([text = fileModel->stateText(), model = fileModel] { model->writeStateText(text()); });
    }
    if (groupModel)
        groupModel->writeState();
    peerServer->PeerDataTasks().writeState();
    statesTimer.start(m_options.statesDumpMs);
}

// ------------------------------------------------------------------------------------------- relays

void QTravexSystem::onBuildLocalDataFinished()
{
    emit enableFileTable(true);
}

void QTravexSystem::onStartUpDone()
{
    groupModel->qmlSelectFirst();
}

void QTravexSystem::onChangeFileNamePop(QString fileName)
{
    emit changeFileNamePop(fileName);
}

void QTravexSystem::onCopying(bool value)
{
    emit copying(value);
}

void QTravexSystem::onOpenedLocal(bool isLocal)
{
    emit openedLocal(isLocal);
}

void QTravexSystem::onTravexNotificationChanged(int source, int count)
{
    emit travexNotificationChanged(source, count);
}

void QTravexSystem::onServiceMenuKeyPressed(int key)
{
    // The sequence exists from the first log-in on; keys typed before it are nobody's.
    if (serviceMenu)
        serviceMenu->onKeyPressed(key);
}

// ------------------------------------------------------------------------------- models and wiring

void QTravexSystem::buildModels()
{
    if (m_options.downloadQueue) {
        m_downloadQueue = m_options.downloadQueue;
    } else {
        m_ownDownloadQueue.reset(new PeerServerDownloadQueue(peerServer));
        m_downloadQueue = m_ownDownloadQueue.get();
    }
    DownloadCheckIntervals intervals;
    if (m_options.downloadCheckStartMs >= 0)
        intervals.startMs = m_options.downloadCheckStartMs;
    if (m_options.downloadCheckNewFileMs >= 0)
        intervals.newFileMs = m_options.downloadCheckNewFileMs;
    if (m_options.downloadCheckIdleMs >= 0)
        intervals.idleMs = m_options.downloadCheckIdleMs;
    fileModel = new QTravexFileModel(this, m_downloadQueue, this, intervals);
    contactModel = new QTravexContactModel(this, this);
    contactFilterModel = new QTravexContactFilter(this, this);
    devicesModel = new QTravexDevicesModel(this, this);
    groupModel = new QTravexGroupModel(this, contactModel, this);
    groupModel->setOwnUserId(ownUserId());
    favoritesModel = new QTravexFavoritesModel(this, this);
    notificationModel = new QTravexNotificationModel(this, this);
    searchModel = new QTravexSearchModel(contactModel, groupModel, fileModel, this, this);
    fileModelFilter = new QTravexFileModelFilter(this);
    fileModelFilter->setSourceModel(fileModel);
    m_remoteData = new QTravexRemoteData(this);
    m_localDataThread = new QThread(this);
    QTravexLocalDataSettings localSettings;
    if (m_options.publishIntervalMs >= 0)
        localSettings.publishIntervalMs = m_options.publishIntervalMs;
    if (m_options.maxIndexBytes >= 0)
        localSettings.maxIndexBytes = m_options.maxIndexBytes;
    m_localData = new QTravexLocalData(localSettings);
    locations = new QTravexLocationModel(this, this);
    serviceMenu = new Travex::Utils::ServiceMenu(this, this);
}

void QTravexSystem::connectModels()
{
    using Self = QTravexSystem;
    connect(&copier, &QFileCopier::error, this, &Self::copierError);
    connect(&copier, &QFileCopier::copyEnded, this, &Self::onCopyEnded);
    connect(m_localDataThread, &QThread::finished, m_localData, &QObject::deleteLater);
    connect(this, &Self::buildLocalData, m_localData, &QTravexLocalData::onBuildLocalData);
    connect(m_localData, &QTravexLocalData::loadLocalData, m_remoteData, &QTravexRemoteData::onLoadLocalData,
            Qt::QueuedConnection);
    connect(m_localData, &QTravexLocalData::buildFinished, this, &Self::onBuildLocalDataFinished);
    connect(m_localData, &QTravexLocalData::sendLocalData, this, &Self::onSendLocalData);
    // What the local data cannot do for the user (a workgroup too large to publish) is shown, not only logged;
    // the text names a workgroup, which comes from the server.
    connect(m_localData, &QTravexLocalData::error, this,
            [this](const QString& message) { emit sendNotification(0, MarkupText::escape(message), nullptr); });
    connect(m_remoteData, &QTravexRemoteData::sendFile, fileModel, &QTravexFileModel::onSendFile);
    connect(m_remoteData, &QTravexRemoteData::fullIndexBegin, fileModel, &QTravexFileModel::onFullIndexBegin);
    connect(m_remoteData, &QTravexRemoteData::fullIndexEnd, fileModel, &QTravexFileModel::onFullIndexEnd);
    connect(m_remoteData, &QTravexRemoteData::startUpDone, this, &Self::onStartUpDone);
    connect(&session, &QTravexSession::updateDevices, devicesModel, &QTravexDevicesModel::parseDevices);
    connect(&session, &QTravexSession::updateContacts, contactModel, &QTravexContactModel::parseContacts);
    // The session's group, membership, contact, invitation and device replies join here with their slots.
    connectContactsAndDevices();
    connect(&session, &QTravexSession::logoutSignal, this, &Self::onLogout);
    connect(this, &Self::addGroupToLocalData, m_localData, &QTravexLocalData::onCreateGroupPriv, Qt::QueuedConnection);
    connect(this, &Self::removeFromLocalData, m_localData, &QTravexLocalData::onDeleteGroup, Qt::QueuedConnection);
    connect(this, &Self::getLocalData, m_localData, &QTravexLocalData::getLocalData);
    connect(this, &Self::setToRemoveFromLocalData, m_localData, &QTravexLocalData::setGroupsToRemove);
    // So do the server's group, membership, device and contact events.
    connect(this, QOverload<qulonglong, QString, bool>::of(&Self::nodeStatus), this,
            QOverload<qulonglong, QString, bool>::of(&Self::onNodeStatus));
    connect(this, QOverload<QVariantMap>::of(&Self::nodeStatus), this, QOverload<QVariantMap>::of(&Self::onNodeStatus));
    connect(this, &Self::serverConnected, this, &Self::onServerConnectedPrivate);
    connect(this, &Self::serverDisconnected, this, &Self::onServerDisconnectedPrivate);
    connect(this, &Self::taskCompleted, this, &Self::OnTaskCompleted);
    connect(this, &Self::taskError, this, &Self::OnTaskError);
    connect(this, &Self::taskProgress, this, &Self::OnTaskProgress);
    connect(this, &Self::setTimelineMsg, this, &Self::onSetTimelineMsg);
    connectGroupRoads();
    connect(groupModel, &QTravexGroupModel::changeGroupSignal, this, &Self::onChangeGroupSignal);
    connect(groupModel, &QTravexGroupModel::loadTimeline, this, &Self::onLoadTimeLine);
    connect(groupModel, &QTravexGroupModel::timelineShown, this, &Self::onTimelineShown);
    connect(fileModel, &QTravexFileModel::selectGroupLocation, groupModel, &QTravexGroupModel::onSelectGroupLocation);
    connect(fileModel, &QTravexFileModel::sendDownloadFiles, this, &Self::onSendDownloadFiles);
    connect(locations, &QTravexLocationModel::openLocation, fileModel, &QTravexFileModel::onSelectCloud);
    connect(locations, &QTravexLocationModel::locationAction, fileModel, &QTravexFileModel::onLocationChange);
    connect(fileModel, &QTravexFileModel::searchGroup, groupModel, &QTravexGroupModel::onSearchGroup);
    connect(fileModel, &QTravexFileModel::selectGroupLocation, groupModel, &QTravexGroupModel::qmlSelectFirst);
    connect(fileModel, &QTravexFileModel::openedLocal, this, &Self::onOpenedLocal);
    connect(groupModel, &QTravexGroupModel::addToFavoritesSignal, favoritesModel, &QTravexFavoritesModel::addToFavorites);
    connect(groupModel, &QTravexGroupModel::openGroupLocation, fileModel, &QTravexFileModel::onOpenGroupLocation);
    connect(groupModel, &QTravexGroupModel::changeGroupSignal, favoritesModel, &QTravexFavoritesModel::onChangeGroup);
    connect(favoritesModel, &QTravexFavoritesModel::openGroupLocation, fileModel, &QTravexFileModel::onOpenGroupLocation);

    auto toNotifications = [this](auto* sender, auto signal) {
        connect(sender, signal, notificationModel,
                QOverload<int, QString, QObject*>::of(&QTravexNotificationModel::reciveNotification));
    };
    toNotifications(this, &Self::sendNotification);
    toNotifications(contactModel, QOverload<int, QString, QObject*>::of(&QTravexContactModel::sendNotification));
    toNotifications(devicesModel, QOverload<int, QString, QObject*>::of(&QTravexDevicesModel::sendNotification));
    toNotifications(fileModel, QOverload<int, QString, QObject*>::of(&QTravexFileModel::sendNotification));
    toNotifications(favoritesModel, QOverload<int, QString, QObject*>::of(&QTravexFavoritesModel::sendNotification));
    toNotifications(groupModel, QOverload<int, QString, QObject*>::of(&QTravexGroupModel::sendNotification));
    toNotifications(&session, &QTravexSession::sendNotification);
    connect(this, &Self::sendNotificationToAnswer, notificationModel, &QTravexNotificationModel::reciveNotificationToAnswer);
    connect(notificationModel, &QTravexNotificationModel::travexNotificationChanged, this,
            &Self::onTravexNotificationChanged);
    connect(m_localData, &QTravexLocalData::copyingFile, this, &Self::onCopying);
    connect(m_localData, &QTravexLocalData::changeFileName, this, &Self::onChangeFileNamePop);
}
