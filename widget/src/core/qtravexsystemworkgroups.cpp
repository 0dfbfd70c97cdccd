// Workgroups and memberships.
#include "qtravexsystem.h"

#include "log/logger.h"
#include "markuptext.h"
#include "qtravexcontact.h"
#include "qtravexlocaldatahelper.h"
#include "travexutils.h"

#include <QDir>
#include <QDirIterator>
#include <QSettings>

#include <boost/property_tree/ptree.hpp>

namespace {

const QString kPublicGroup = QStringLiteral("PublicGroup");
const QString kFavorites = QStringLiteral("Favorites");

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// Any file below the folder (links and files in subfolders count; empty subfolders do not).
bool folderHoldsFiles(const QString& path)
{
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    return it.hasNext();
}

}  // namespace

void QTravexSystem::qmlGroupInvitation(qulonglong groupId, bool accept)
{
    if (userDataManager)
        userDataManager->SetUserGroup(groupId, ownUserId(), accept ? 2 : 0);
}

void QTravexSystem::receiveGroupInvitation(QTravexGroup* group)
{
    QTravexContact* owner = group->ownerData();
    const QString text = MarkupText::escape(owner ? owner->displayName() : QString()) +
                         QStringLiteral(" invited you to group ") + MarkupText::escape(group->displayName());
    // Someone known only as a member of a shared group, or whose own invitation is pending, is no contact.
    if (owner && owner->isMyContact() && !owner->isInvite() && owner->isActive()) {
        emit sendNotification(2, text, group);
        qmlGroupInvitation(group->id(), true);
        return;
    }
    travexLog()->Info("Workgroup " + std::to_string(group->id()) + " \"" + group->displayName().toStdString() +
                      "\": an invitation for the user to answer (its owner is no active contact)");
    emit sendNotificationToAnswer(2, text, group);
}

void QTravexSystem::buildGroups(const QString& groupsJson)
{
    boost::property_tree::ptree tree;
    if (!jsonToTree(groupsJson.toStdString(), tree))
        return;
    const auto list = tree.get_child_optional("Groups");
    if (!list)
        return;

    // Only a group this user is a member of has a folder to publish: a name listed as an invitation may be a
    // new group of an old name, whose folder would otherwise go on publishing the old group's files.
    QStringList names;
    for (const auto& entry : *list) {
        if (entry.second.get<int>("statusId", -1) == 2)
            names << QString::fromStdString(entry.second.get<std::string>("groupName", std::string()));
    }

    // Folders published by an earlier session whose groups are gone.
    QSettings settings;
    settings.beginGroup(kPublicGroup);
    QStringList stale = settings.childKeys();
    settings.endGroup();
    for (const QString& name : names)
        stale.removeAll(name);
    if (!stale.isEmpty()) {
        // Only empty folders go: a folder holding files may belong to another account of this computer, or
        // the server may list its group again; the user's files are never deleted for what a list omits.
        QStringList toRemove;
        for (const QString& key : stale) {
            if (!QTravexLocalDataHelper::isWorkgroupName(key)) {
                travexLog()->Error("buildGroups: the published name \"" + key.toStdString() +
                                   "\" is not a workgroup folder name; no folder is touched");
            } else if (folderHoldsFiles(travexFolderPath() + key)) {
                travexLog()->Info("buildGroups: workgroup \"" + key.toStdString() +
                                  "\" is not listed for this account; its folder holds files and is kept as it is");
            } else {
                toRemove << key;
            }
        }
        emit setToRemoveFromLocalData(toRemove, true);
        for (const QString& key : stale) {
            settings.remove(kPublicGroup + QLatin1Char('/') + key);
            settings.remove(kFavorites + QLatin1Char('/') + key);
        }
    }

    const qulonglong own = ownUserId();
    for (const auto& entry : *list) {
        const auto& e = entry.second;
        const qulonglong groupId = e.get<qulonglong>("groupId", 0);
        const QString groupName = QString::fromStdString(e.get<std::string>("groupName", std::string()));
        const int status = e.get<int>("statusId", -1);
        const qulonglong ownerId = e.get<qulonglong>("userId", 0);
        const bool isMine = ownerId == own;
        if (groupModel->getGroup(groupId))
            continue;
        auto* group = new QTravexGroup(groupModel, groupId, groupName, status == 2, isMine);
        if (isMine) {
            if (devicesModel->hasStorage())
                group->setHasStorage(true);
        } else if (QTravexContact* owner = contactModel->getContact(ownerId)) {
            group->setOwnerData(owner);
        } else {
            auto* created = new QTravexContact(ownerId, QString::fromStdString(e.get<std::string>("userFirstName", "")),
                                               QString::fromStdString(e.get<std::string>("userLastName", "")),
                                               QString::fromStdString(e.get<std::string>("userAvatarLink", "")),
                                               false, false);
            contactModel->addContact(created, false);
            group->setOwnerData(created);
        }
        groupModel->addGroup(group);
        if (!isMine && status == 1)
            receiveGroupInvitation(group);
    }
}
