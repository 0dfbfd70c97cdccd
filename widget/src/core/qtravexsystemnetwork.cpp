// The network layer's handlers (network threads) and the GUI-thread slots they lead to.
#include "qtravexsystem.h"

#include "indexpayload.h"
#include "jsonvariantmap.h"
#include "log/logger.h"
#include "markuptext.h"
#include "control/peerservercontroller.h"
#include "peer/peerdownloads.h"
#include "qtravexcontact.h"
#include "qtravexdevice.h"
#include "qtravexremotedata.h"
#include "qtravextimelinemodel.h"
#include "travexutils.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

ILog* netLog()
{
    return LogRegistry::GetLogger("netlayer");
}

const int kTimelinePage = 10;

bool bytesToMap(const std::vector<unsigned char>& bytes, QVariantMap& map)
{
    return jsonToVariantMap(std::string(bytes.begin(), bytes.end()), map);
}

}  // namespace

// ------------------------------------------------------------------ IPeerServerEventHandler (network)

void QTravexSystem::OnServerConnected()
{
    emit serverConnected();
    if (!m_isMyDeviceOnline.exchange(true))
        emit isMyDeviceOnlineChanged(true);
}

void QTravexSystem::OnServerDisconnected()
{
    if (m_isMyDeviceOnline.exchange(false))
        emit isMyDeviceOnlineChanged(false);
    // Also when the flag was clear already: every failed attempt takes the requests it held with it.
    emit serverDisconnected();
}

void QTravexSystem::OnNodeStatusChanged(std::vector<unsigned char> data)
{
    try {
        QVariantMap map;
        if (data.empty() || !bytesToMap(data, map) || map.isEmpty())
            return;
        if (!map.contains(QStringLiteral("deviceHash")) || !map.contains(QStringLiteral("status"))) {
            travexLog()->Error("node status changed error\n   exc: no deviceHash or status in the payload");
            return;
        }
        emit nodeStatus(map);
    } catch (const std::exception& e) {
        travexLog()->Error(std::string("node status changed error\n   exc: ") + e.what());
    } catch (...) {
        travexLog()->Error("node status changed error - unknown exception!");
    }
}

void QTravexSystem::OnNodeStatus(unsigned long long userId, std::string nodeData, bool status)
{
    emit nodeStatus(static_cast<qulonglong>(userId), QString::fromStdString(nodeData), status);
}

void QTravexSystem::OnServerText(std::string)
{
}

void QTravexSystem::OnGetIndex(unsigned long long nodeId, const std::string& nodeName, const char* data,
                               unsigned long long size)
{
    if (!data || size == 0 || size > static_cast<unsigned long long>(std::numeric_limits<int>::max()) ||
        nodeName.empty() || !m_remoteData)
        return;
    QByteArray text;
    QString why;
    // From another member's device: a payload that inflates without bound would take all memory.
    if (!IndexPayload::uncompress(QByteArray::fromRawData(data, static_cast<int>(size)), text, why)) {
        travexLog()->Error("QTravexSystem::OnGetIndex: index of node " + nodeName + " refused: " + why.toStdString());
        return;
    }
    if (text.isEmpty())
        return;
    // The text waits with the parser, where a newer one from the node replaces it, instead of in the event
    // queue; only its node crosses to the GUI thread. The online state belongs to that thread's models and
    // must be set before the index is parsed, so the text is let go from there.
    const QString node = QString::fromStdString(nodeName);
    if (!m_remoteData->holdRemoteIndex(node, std::move(text), &why)) {
        travexLog()->Error("QTravexSystem::OnGetIndex: index of node " + nodeName + " refused: " + why.toStdString());
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, nodeId, node]() { applyRemoteIndex(nodeId, node); }, Qt::QueuedConnection);
}

void QTravexSystem::applyRemoteIndex(qulonglong nodeId, const QString& nodeName)
{
    if (!devicesModel || !contactModel || !m_remoteData)
        return;
    m_releaseTimer.start();  // a parse of a large index churns memory; it goes back once they pause
    if (devicesModel->setDeviceOnline(nodeName)) {
        if (QTravexDevice* device = devicesModel->getById(nodeName)) {
            m_remoteData->releaseRemoteIndexes(nodeName, device->displayName(), true);
            m_senderRetry.returned(nodeName);
            return;
        }
    } else if (QTravexContact* contact = contactModel->setContactNodeOnline(nodeId, nodeName)) {
        m_remoteData->releaseRemoteIndexes(nodeName, contact->displayName(), false);
        m_senderRetry.returned(nodeName);
        return;
    }
    m_remoteData->dropHeldIndexes(nodeName);
}

void QTravexSystem::OnDeviceChanged(std::vector<unsigned char> json)
{
    QVariantMap map;
    if (bytesToMap(json, map))
        emit deviceChanged(map);
}

void QTravexSystem::OnUserContactChanged(std::vector<unsigned char> json)
{
    const std::string text(json.begin(), json.end());
    qDebug() << " [CC:ONUSERCONTACTCHANGED] \n" << QString::fromStdString(text);
    QVariantMap map;
    if (jsonToVariantMap(text, map))
        emit userContactChanged(map);
}

void QTravexSystem::OnGroupChanged(std::vector<unsigned char> json)
{
    const std::string text(json.begin(), json.end());
    qDebug() << " [CC:ONGROUPCHANGED] \n" << QString::fromStdString(text);
    QVariantMap map;
    if (jsonToVariantMap(text, map))
        emit groupChanged(map);
}

void QTravexSystem::OnUserGroupChanged(std::vector<unsigned char> json)
{
    const std::string text(json.begin(), json.end());
    qDebug() << " [CC:ONUSERGROUPCHANGED] \n" << QString::fromStdString(text);
    QVariantMap map;
    if (jsonToVariantMap(text, map))
        emit userGroupChanged(map);
}

// -------------------------------------------------------------------- IPeerDataEventHandler (network)

void QTravexSystem::OnDataTaskProgress(const std::string& fullpath, const int64_t& filepos)
{
    emit taskProgress(fullpath, filepos);
}

void QTravexSystem::OnDataTaskCompleted(const std::string& fullpath)
{
    emit taskCompleted(fullpath);
}

void QTravexSystem::OnDataTaskError(const std::string& fullpath, const std::string& error)
{
    emit taskError(fullpath, error);
}

void QTravexSystem::OnPeerDisconnected(const std::string& peerName, const bool& relink)
{
    netLog()->Info("QTravexSystem::OnPeerDisconnected ");
    if (relink)
        peerServer->Link(peerName, 1);
}

// ------------------------------------------------------------------------------- GUI-thread slots

void QTravexSystem::OnTaskProgress(std::string fullpath, int64_t filepos)
{
    QTravexFile* file = fileModel ? fileModel->findFile(QString::fromStdString(fullpath)) : nullptr;
    if (!file) {
        netLog()->Info("QTravexSystem::OnTaskProgress: Can not receive QTravexFile connected with task! path: " +
                       fullpath);
        return;
    }
    const quint64 size = file->fileSize();
    const quint64 position = filepos > 0 ? static_cast<quint64>(filepos) : 0;
    if (!file->taskId().isEmpty())
        m_partHashes.advance(partFolder() + file->taskId(), static_cast<qint64>(position));
    // 64-bit throughout: position * 100 fits for any file below 184 PB.
    file->setProgress(size == 0 ? 0 : static_cast<int>(std::min<quint64>(position * 100 / size, 100)));
}

void QTravexSystem::OnTaskError(std::string fullpath, std::string error)
{
    QTravexFile* file = fileModel ? fileModel->findFile(QString::fromStdString(fullpath)) : nullptr;
    if (!file) {
        netLog()->Info("QTravexSystem::OnTaskError: Can not receive QTravexFile connected with task! path: " + fullpath);
        m_spaceWait.ended(QString::fromStdString(fullpath));
        m_senderRetry.forget(QString::fromStdString(fullpath));
        return;
    }
    if (error == PeerDownloads::kDiskFull) {
        // One the user stopped meanwhile stays stopped.
        if (file->isDownloading())
            pauseForSpace(file);
        else
            m_spaceWait.ended(file->fullPath());
        return;
    }
    m_spaceWait.ended(file->fullPath());
    if (SenderReturnRetry::senderWentAway(error))
        m_senderRetry.failed(file->fullPath());
    else
        m_senderRetry.forget(file->fullPath());
    emit sendNotification(6, MarkupText::bold(file->name()) + QStringLiteral(" - download file failed!"), file);
    netLog()->Info("QTravexSystem::OnTaskError   error: " + error);
    if (!file->taskId().isEmpty())
        m_partHashes.forget(partFolder() + file->taskId());
    file->resetDownload();
    file->setTaskId(QString());
    file->setProgress(0);
    netLog()->Flush();
}

void QTravexSystem::pauseForSpace(QTravexFile* file)
{
    const QString part = file->taskId().isEmpty() ? QString() : partFolder() + file->taskId();
    if (!part.isEmpty())
        m_partHashes.forget(part);  // hashed again from its start when it resumes
    const qint64 held = part.isEmpty() ? 0 : QFileInfo(part).size();
    const qint64 remaining = static_cast<qint64>(file->fileSize()) - held;
    netLog()->Info("QTravexSystem::OnTaskError: disk full - download paused: " + file->fullPath().toStdString() +
                   " (" + std::to_string(held) + " bytes kept)");
    // Still downloading, so the automatic check leaves it to the wait; shown as paused.
    file->setIsPaused(true);
    m_spaceWait.setFolder(partFolder());
    if (m_spaceWait.paused(file->fullPath(), remaining)) {
        travexLog()->Error("Disk full: downloads paused until space frees in " + partFolder().toStdString());
        emit sendNotification(6, QStringLiteral("Disk full - downloads are paused until there is free space"), nullptr);
    }
}

void QTravexSystem::resumeAfterSpace(const QStringList& paths)
{
    QList<QTravexFile*> files;
    for (const QString& path : paths) {
        QTravexFile* file = fileModel ? fileModel->findFile(path) : nullptr;
        // Stopped, gone or fetched some other way meanwhile: nothing to bring back.
        if (!file || file->isLocal() || !file->isDownloading() || !file->isPaused() || !file->hasOwners()) {
            m_spaceWait.ended(path);
            continue;
        }
        netLog()->Info("QTravexSystem: space freed - download resumed: " + path.toStdString());
        files << file;
    }
    onSendDownloadFiles(files);
}

void QTravexSystem::onNodeStatus(QVariantMap map)
{
    if (!devicesModel)
        return;
    const QString deviceHash = map.value(QStringLiteral("deviceHash")).toString();
    const int status = map.value(QStringLiteral("status")).toInt();
    if (contactModel && map.value(QStringLiteral("deviceClass")).toInt() == QTravexConstants::STORAGE_DEVICE_CLASS)
        contactModel->setStorageNode(deviceHash);
    if (status == 0) {
        devicesModel->setDeviceOffline(deviceHash);
        // A contact's device too: the contact reads offline once the last of them has gone.
        if (contactModel)
            contactModel->setNodeOffline(deviceHash);
        peerServer->DisconnectNode(deviceHash.toStdString());
    } else if (status == 9) {
        devicesModel->setDeviceOnline(deviceHash);
        m_senderRetry.returned(deviceHash);
    }
}

void QTravexSystem::retryAfterReturn(const QStringList& paths, const QSet<QString>& nodes)
{
    QList<QTravexFile*> files;
    for (const QString& path : paths) {
        QTravexFile* file = fileModel ? fileModel->findFile(path) : nullptr;
        if (!file || file->isLocal() || file->isDownloading()) {
            m_senderRetry.forget(path);
            continue;
        }
        const auto owners = file->owners();
        const bool offered = std::any_of(owners.begin(), owners.end(),
                                         [&](const QPair<QString, QString>& owner) { return nodes.contains(owner.first); });
        // Another sender's file waits for that one's return.
        if (!offered)
            continue;
        m_senderRetry.forget(path);
        netLog()->Info("QTravexSystem: sender back - download retried: " + path.toStdString());
        files << file;
    }
    onSendDownloadFiles(files);
}

void QTravexSystem::onNodeStatus(qulonglong userId, QString nodeData, bool)
{
    if (!devicesModel || !contactModel || !fileModel)
        return;
    devicesModel->setDeviceOffline(nodeData);
    contactModel->setContactNodeOffline(userId, nodeData);
    fileModel->removeOwner(nodeData);
}

void QTravexSystem::requestGroupPage(QTravexGroup* group)
{
    peerServer->GetIndex(1, group->id());
    QTravexTimelineModel* timeline = group->timelineModel();
    // Opening a group can announce it twice (the selection, then the folder it opened); a page already
    // asked for is not asked for again, or its messages would be shown twice.
    if (timeline->loading())
        return;
    timeline->setLoading(true);
    const int loaded = timeline->rowCount();
    peerServer->GetTimeLine(group->id(), static_cast<uint16_t>(std::min(loaded, 65535)), kTimelinePage);
}

void QTravexSystem::onServerConnectedPrivate()
{
    emit getLocalData(true);
    if (!m_isMyDeviceOnline.load())
        emit isMyDeviceOnlineChanged(true);
    if (groupModel) {
        if (QTravexGroup* group = groupModel->currentGroup())
            requestGroupPage(group);
    }
}

void QTravexSystem::onServerDisconnectedPrivate()
{
    if (!groupModel)
        return;
    // The link took the answers to every page asked for with it: none of them is still coming, so none may
    // keep its timeline waiting (and refusing to ask again) for good.
    for (QTravexGroup* group : groupModel->allGroups()) {
        QTravexTimelineModel* timeline = group->timelineModel();
        timeline->setLoading(false);
        timeline->setFetchRequest(false);
    }
}

void QTravexSystem::onChangeGroupSignal(QTravexGroup* group)
{
    if (!group)
        return;
    if (!group->isLoaded()) {
        if (userDataManager)
            userDataManager->GetGroupUsers(group->id());
        if (m_isMyDeviceOnline.load())
            requestGroupPage(group);
    }
    clearUnread(group);
}

void QTravexSystem::onLogout()
{
    qDebug() << "onLogout";
    // An index text of this session still on its way must not go out on the next one.
    m_indexUploader->endSession();
    if (m_initialised) {
        peerServer->Stop();
        devicesModel->removeAllDevices();
    }
    // The next log-in may be another account: nothing of this one stays in the models.
    clearAccount();
    emit showTray(false);
    // Nobody is logged in: the title names the product only.
    emit setAppTitle(QStringLiteral("Trav.ex"));
    emit loggedOut();
}

void QTravexSystem::onNetworkStatusChanged(bool isOnline)
{
    emit isMyDeviceOnlineChanged(isOnline);
}

void QTravexSystem::qmlCheckOnline()
{
    if (m_isMyDeviceOnline.load())
        emit isMyDeviceOnlineChanged(true);
}

void QTravexSystem::setIsMyDeviceOnline(bool online)
{
    if (m_isMyDeviceOnline.exchange(online) != online)
        emit isMyDeviceOnlineChanged(online);
}
