// The account whose data the models and the settings hold: emptied at a logout, and cleared away when a
// different account logs in, before its data is read. Files and folders on disk are never touched here.
#include "qtravexsystem.h"

#include "log/logger.h"
#include "control/peerservercontroller.h"
#include "qtravexcontact.h"
#include "travexsettings.h"

#include <QSettings>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// Whose workgroups the settings below describe.
const QString kLastAccountUserId = QStringLiteral("lastAccountUserId");

// Settings groups that belong to one account: its published workgroup folders, favourites, sync choices.
const QStringList& accountSettingsGroups()
{
    static const QStringList groups{kSettingsGroupPublicGroup, kSettingsGroupFavorites,
                                    kSettingsGroupGroupsAutodownload};
    return groups;
}

}  // namespace

void QTravexSystem::prepareAccount()
{
    const qulonglong userId = ownUserId();
    // Models left from another account (a log-in without a logout in between, or a late restore reply).
    // The control channel still speaks for that account too: it starts again with this one's session.
    if (m_accountUserId != 0 && m_accountUserId != userId) {
        clearAccount();
        peerServer->Stop();
    }

    // Indexes of the previous account still being parsed at its logout may have brought its files back.
    if (fileModel && m_lastLoadedUserId != 0 && m_lastLoadedUserId != userId)
        fileModel->clearWorkgroupFolders();
    m_lastLoadedUserId = userId;

    QSettings settings;
    bool known = false;
    const qulonglong previous = settings.value(kLastAccountUserId).toULongLong(&known);
    if (known && previous != userId) {
        // Another account's workgroups are not this one's to publish, favour or remove: forgetting them
        // here means the next index leaves them out, while their folders and files stay on disk.
        travexLog()->Info("Account changed from " + std::to_string(previous) + " to " + std::to_string(userId) +
                          ": the previous account's workgroup settings are cleared, its folders are kept");
        for (const QString& group : accountSettingsGroups())
            settings.remove(group);
        settings.remove(kSettingsDazavizavHash);
    }
    settings.setValue(kLastAccountUserId, userId);
    m_accountUserId = userId;
    if (groupModel)
        groupModel->setOwnUserId(userId);
    if (contactModel && !contactModel->getContact(userId))
        addOwnContact();
}

void QTravexSystem::clearAccount()
{
    cancelPairing();
    m_checksumRetries.clear();
    m_fileDrops.clear();
    m_locationCopies.clear();
    m_downloadNotices.clear();
    m_spaceWait.clear();
    m_senderRetry.clear();
    if (!m_modelsBuilt)
        return;
    travexLog()->Info("Account data cleared from the models (user " + std::to_string(m_accountUserId) + ")");

    // Notifications and search results point at contacts, groups and files: they go first.
    int unreadInGroups = 0;
    for (QTravexGroup* group : groupModel->allGroups())
        unreadInGroups += group->notificationsCount();
    notificationModel->clearNotifications();
    if (unreadInGroups > 0)
        emit travexNotificationChanged(1, -unreadInGroups);
    searchModel->cancelSearch();
    searchModel->clearResults();

    // Files of the workgroups, downloads among them (the download check withdraws those).
    fileModel->clearWorkgroupFolders();
    // Groups without touching the settings: the same account logging in again finds its favourites.
    groupModel->clearGroups();
    contactModel->clearContacts();
    devicesModel->removeAllDevices();
    m_accountUserId = 0;
}
