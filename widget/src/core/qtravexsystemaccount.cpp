// The account whose data the models and the settings hold: emptied at a logout, and put aside for that
// account's next log-in when a different account logs in, before its data is read. Files and folders on
// disk are never touched here.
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

// Each account's own settings wait here while another account uses this computer: Accounts/<user id>/...
const QString kAccountsStash = QStringLiteral("Accounts");

QString stashOf(qulonglong userId)
{
    return kAccountsStash + QLatin1Char('/') + QString::number(userId) + QLatin1Char('/');
}

// The settings of one account move from `from` to `to` (group prefixes, "" for the top level); what was
// under `to` for them is replaced, and nothing is left under `from`.
void moveAccountSettings(QSettings& settings, const QString& from, const QString& to)
{
    for (const QString& group : accountSettingsGroups()) {
        settings.remove(to + group);
        settings.beginGroup(from + group);
        const QStringList keys = settings.allKeys();
        QList<QVariant> values;
        for (const QString& key : keys)
            values << settings.value(key);
        settings.endGroup();
        for (int i = 0; i < keys.size(); ++i)
            settings.setValue(to + group + QLatin1Char('/') + keys.at(i), values.at(i));
        settings.remove(from + group);
    }
    settings.remove(to + kSettingsDazavizavHash);
    if (settings.contains(from + kSettingsDazavizavHash))
        settings.setValue(to + kSettingsDazavizavHash, settings.value(from + kSettingsDazavizavHash));
    settings.remove(from + kSettingsDazavizavHash);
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
        // Another account's workgroups are not this one's to publish, favour or remove: put aside here, the
        // next index leaves them out, while their folders and files stay on disk. They come back when that
        // account logs in again, as this account's own come back now.
        travexLog()->Info("Account changed from " + std::to_string(previous) + " to " + std::to_string(userId) +
                          ": the previous account's workgroup settings are put aside, its folders are kept");
        moveAccountSettings(settings, QString(), stashOf(previous));
        moveAccountSettings(settings, stashOf(userId), QString());
        settings.remove(kAccountsStash + QLatin1Char('/') + QString::number(userId));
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
