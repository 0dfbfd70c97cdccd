// Workgroup and membership events, the replies to this client's own group requests, and the requests.
#include "qtravexsystem.h"

#include "groupfilesnotice.h"
#include "log/logger.h"
#include "markuptext.h"
#include "control/peerservercontroller.h"
#include "qtravexcontact.h"
#include "qtravexlocaldata.h"
#include "qtravexlocaldatahelper.h"
#include "travexutils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// The keys the handlers of this file read from every group and membership map.
const QString kGroupId = QStringLiteral("groupId");
const QString kGroupName = QStringLiteral("groupName");
const QString kStatusId = QStringLiteral("statusId");
const QString kUserId = QStringLiteral("userId");
const QString kOwnerId = QStringLiteral("ownerId");

qulonglong idOf(const QVariantMap& map, const QString& key)
{
    // Unlike the contacts file's idOf, nothing is checked or logged. An unreadable id simply comes
    // out as 0.
    return map.value(key).toULongLong();
}

int statusOf(const QVariantMap& map)
{
    bool ok = false;
    const int status = map.value(kStatusId).toInt(&ok);
    // A missing or non-numeric statusId becomes -1, which no handler branch accepts. In the
    // contacts handlers, by contrast, a missing status reads as 0. For example, a group event
    // without statusId reaches unsupportedStatus and is only logged.
    return ok ? status : -1;
}

QString quoted(const QString& text)
{
    // The text is wrapped in quotes without any escaping. Callers escape markup first where the
    // result is shown.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString ownerName(const QTravexGroup* group)
{
    // "EMPTY" appears in log lines when the group or its owner data is missing.
    return group && group->ownerData() ? group->ownerData()->displayName() : QStringLiteral("EMPTY");
}

void unsupportedStatus(int status)
{
    // Only logs the status; the event is otherwise dropped.
    travexLog()->Info("onSetGroup - unsupported group status: " + std::to_string(status));
}

}  // namespace

void QTravexSystem::connectGroupRoads()
{
    using Self = QTravexSystem;
    // Own signals and the session's replies each get their own handler. The session's replies come
    // to onSetGroup, onSetUserGroup and onGroupUsers.
    connect(this, &Self::groupChanged, this, &Self::onGroupChangedPrivate);
    connect(this, &Self::userGroupChanged, this, &Self::onUserGroupChangedPrivate);
    connect(&session, &QTravexSession::setGroup, this, &Self::onSetGroup);
    connect(&session, &QTravexSession::setUserGroup, this, &Self::onSetUserGroup);
    connect(&session, &QTravexSession::groupUsers, this, &Self::onGroupUsers);
    // A removed workgroup's folder goes to the trash on the local data's thread; the user hears where it went.
    connect(m_localData, &QTravexLocalData::groupFilesRemoved, this,
            [this](const QString& name, bool moved, const QString& reason) {
                // The lambda has this as its context, so it runs on this object's thread even
                // though the signal comes from the local data's thread. A moved folder and a kept
                // one get different texts, and only the kept one carries the reason.
                const QString text = moved ? GroupFilesNotice::moved(name) : GroupFilesNotice::kept(name, reason, false);
                emit sendNotification(0, text, nullptr);
            });
}

// ------------------------------------------------------------------------------------- common steps

bool QTravexSystem::nameSharedWithAnotherGroup(const QTravexGroup* group) const
{
    // The group model must exist, as no check is made. Names compare exactly and case-sensitively.
    // For example, two active "Docs" groups give true, while an active "Docs" and an invitation
    // "Docs" give false.
    for (const QTravexGroup* other : groupModel->allGroups()) {
        // Only an active group has the folder; an invitation of that name does not keep it.
        if (other != group && other->isActive() && other->displayName() == group->displayName())
            return true;
    }
    return false;
}

void QTravexSystem::refreshSharedRoots()
{
    // Peers may fetch files of the workgroup folders only, never the application's own folders beside them.
    std::vector<std::string> roots;
    // The whole list is rebuilt from the model each time. With no active, safely named group, an
    // empty list is sent. Paths go through the local 8-bit file name encoding.
    for (QTravexGroup* group : groupModel->allGroups()) {
        if (group->isActive() && group->hasSafeName())
            roots.push_back(QFile::encodeName(group->fullPath()).toStdString());
    }
    peerServer->SetSharedRoots(roots);
}

QTravexGroup* QTravexSystem::addGroup(qulonglong groupId, const QString& name, bool isActive, bool isMine,
                                      const QVariantMap& map, std::function<void(QTravexGroup*)> then)
{
    // The group is listed in every case. Only an active group with a safe name also gets a
    // file-model folder, a local-data entry and a shared root. An invitation, being inactive, gets
    // none of these.
    auto* group = new QTravexGroup(groupModel, groupId, name, isActive, isMine);
    groupModel->addGroup(group);
    if (isActive) {
        if (!group->hasSafeName()) {
            travexLog()->Error("Workgroup " + std::to_string(groupId) + " \"" + name.toStdString() +
                               "\": not a plain folder name; listed without a folder");
        } else {
            fileModel->addGroupFolder(name);
            // The local data receives a copy of the event with groupName set to the name the model
            // uses.
            QVariantMap forLocal = map;
            forLocal.insert(kGroupName, name);
            emit addGroupToLocalData(forLocal);
            refreshSharedRoots();
        }
    }
    // The local data builds the folder's index on its own thread meanwhile; the window stays responsive.
    const QPointer<QTravexGroup> guard(group);
    if (then) {
        QTimer::singleShot(m_options.groupAddPauseMs, this, [this, guard, then]() {
            if (guard && groupModel->allGroups().contains(guard.data()))
                then(guard.data());
        });
    }
    // The group is returned at once, before any callback has run.
    return group;
}

void QTravexSystem::activateGroup(QTravexGroup* group, const QVariantMap& map)
{
    // A null group or one already active is left alone, so a repeated activation event does
    // nothing.
    if (!group || group->isActive())
        return;
    travexLog()->Info("Workgroup " + std::to_string(group->id()) + " \"" + group->displayName().toStdString() +
                      "\" activated");
    // Accepted, whether from its notification or by itself: the notification's buttons have nothing left to do.
    notificationModel->settleGroupInvitation(static_cast<qlonglong>(group->id()));
    group->setIsActive(true);
    if (group->hasSafeName())
        group->setIsPathExists(QDir().mkpath(group->fullPath()));
    // A group with an unsafe name is still made visible, but gets no folder, index or shared root.
    groupModel->addVisibleGroup(group);
    if (!group->hasSafeName())
        return;
    fileModel->addGroupFolder(group->displayName());
    QVariantMap forLocal = map;
    forLocal.insert(kGroupName, group->displayName());
    emit addGroupToLocalData(forLocal);
    refreshSharedRoots();
}

void QTravexSystem::removeGroup(QTravexGroup* group)
{
    if (!group)
        return;
    const QString name = group->displayName();
    // This is computed while the group is still in the model. The scan skips the group itself
    // either way.
    const bool shared = nameSharedWithAnotherGroup(group);
    // An invitation never had a folder: a folder of its name belongs to something else.
    const bool ownsFolder = group->isActive() && !shared;
    if (shared) {
        // The folder, its index entry and its settings keys belong to the name, which another group still uses.
        travexLog()->Info("Workgroup " + std::to_string(group->id()) + " \"" + name.toStdString() +
                          "\" removed; its folder stays: another workgroup of that name uses it");
    } else if (ownsFolder) {
        fileModel->removeGroupFolder(name);
    }
    // Favorites drop the group in every case, whether or not it had a folder.
    favoritesModel->removeGroup(group);
    if (ownsFolder && group->hasSafeName())
        emit removeFromLocalData(QStringList{name}, true);
    // Its unread messages go with it, whoever removed it; an invitation to it can no longer be answered.
    clearUnread(group);
    notificationModel->settleGroupInvitation(static_cast<qlonglong>(group->id()));
    // The group's id and name are read before this step. After it, only the saved name is used.
    groupModel->removeGroup(group);
    if (shared) {
        // The model dropped the name's "PublicGroup" key with this group: give it back to the one left.
        for (QTravexGroup* other : groupModel->allGroups()) {
            if (other->displayName() == name && other->isActive() && other->hasSafeName()) {
                QSettings settings;
                settings.setValue(QStringLiteral("PublicGroup/") + name, other->path());
                break;
            }
        }
    }
    // The roots are rebuilt even when no folder changed, because an active group may have left the
    // list.
    refreshSharedRoots();
}

QTravexContact* QTravexSystem::contactFrom(const QVariantMap& map, const QString& firstKey, const QString& lastKey,
                                           const QString& avatarKey)
{
    // A contact already known is returned as it is, without its fields being refreshed from the
    // map. The key names differ by caller: events use userFirstName, while member lists use
    // firstName.
    const qulonglong userId = idOf(map, kUserId);
    if (QTravexContact* known = contactModel->getContact(userId))
        return known;
    auto* contact = new QTravexContact(userId, map.value(firstKey).toString(), map.value(lastKey).toString(),
                                       map.value(avatarKey).toString(), false, false);
    contactModel->addContact(contact, false);
    return contact;
}

// ---------------------------------------------------------------------------------------- requests

void QTravexSystem::qmlCreateGroup(QString groupName)
{
    qDebug() << "qmlCreateGroup:" << groupName;
    // For example, a name containing a path separator is refused here, before any request goes
    // out.
    if (!QTravexLocalDataHelper::isWorkgroupName(groupName)) {
        // The name becomes a folder of the data root: only a single plain folder name will do.
        travexLog()->Error("qmlCreateGroup: \"" + groupName.toStdString() + "\" is not a plain folder name; not created");
        emit sendNotification(0, QStringLiteral("Cannot create group: the name cannot be a folder name"), nullptr);
        return;
    }
    if (userDataManager)
        userDataManager->SetGroup(groupName.toStdString(), 0, 2);
}

bool QTravexSystem::qmlGroupExists(QString groupName)
{
    // Invitations count too, since every group in the model is compared by exact name.
    if (!groupModel)
        return false;
    for (const QTravexGroup* group : groupModel->allGroups()) {
        if (group->displayName() == groupName)
            return true;
    }
    return false;
}

void QTravexSystem::qmlRemoveGroup(QTravexGroup* group)
{
    if (!group || !userDataManager)
        return;
    // The owner deletes the group for everyone, while a member only removes their own membership.
    // Neither branch changes the model here.
    if (group->isMyGroup()) {
        userDataManager->SetGroup(group->displayName().toStdString(), group->id(), 0);
        qDebug() << "QTravexSystem::qmlRemoveGroup: isMyGroup:" << group->displayName();
    } else {
        userDataManager->SetUserGroup(group->id(), ownUserId(), 0);
        qDebug() << "QTravexSystem::qmlRemoveGroup: not my group: " << group->displayName();
    }
}

// ------------------------------------------------------------------------------------------ events

void QTravexSystem::onGroupChangedPrivate(QVariantMap map)
{
    if (!groupModel)
        return;
    // Statuses 1 and 2 add a group not yet listed, and 0 removes one. Any other status, including
    // a missing one (-1), is only logged.
    const int status = statusOf(map);
    const qulonglong groupId = idOf(map, kGroupId);
    const qulonglong userId = idOf(map, kUserId);
    const QString name = map.value(kGroupName).toString();
    travexLog()->Info("Group Changed: status: " + std::to_string(status) + "  name: " + name.toStdString());

    if (status == 1 || status == 2) {
        // A group already listed is not added again, whatever its state.
        if (groupModel->getGroup(groupId))
            return;
        travexLog()->Info(" [GROUPS]:  ADD GROUP - onGroupChangedPrivate  ( " + name.toStdString() + " )");
        // Only status 1 from another user counts as an invitation. Status 1 from this user adds an
        // inactive group of its own, with no owner data and no invitation notice.
        const bool invited = status == 1 && userId != ownUserId();
        QTravexGroup* group = addGroup(groupId, name, status == 2, userId == ownUserId(), map);
        // An inviter may be created from the event. For status 2, the owner is looked up instead
        // and may be null when unknown.
        if (userId != ownUserId()) {
            // The one who invites may be no contact yet: he becomes one, so the invitation can name him.
            group->setOwnerData(invited ? contactFrom(map, QStringLiteral("userFirstName"), QStringLiteral("userLastName"),
                                                      QStringLiteral("userAvatarLink"))
                                        : contactModel->getContact(userId));
        }
        travexLog()->Info("Group added: " + quoted(name).toStdString() + "  owner: " +
                          quoted(ownerName(group)).toStdString());
        if (invited)
            receiveGroupInvitation(group);
        return;
    }
    if (status == 0) {
        QTravexGroup* group = groupModel->getGroup(groupId);
        if (!group)
            return;
        // When another user removed the group, the notice names its owner and appears only if
        // owner data exists. When this user did, the names come from the event and the notice
        // carries no object.
        if (userId != ownUserId()) {
            if (QTravexContact* owner = group->ownerData())
                emit sendNotification(1, MarkupText::bold(owner->displayName()) + QStringLiteral(" removed group: ") +
                                             MarkupText::escape(group->displayName()),
                                      owner);
        } else {
            emit sendNotification(0,
                                  MarkupText::bold(map.value(QStringLiteral("userFirstName")).toString() +
                                                   QLatin1Char(' ') + map.value(QStringLiteral("userLastName")).toString()) +
                                      QStringLiteral(" removed group: ") + MarkupText::escape(group->displayName()),
                                  nullptr);
        }
        travexLog()->Info("Group removed: " + quoted(group->displayName()).toStdString() + "  owner: " +
                          quoted(ownerName(group)).toStdString());
        // The group is removed last, because the notices and the log line above still read it.
        removeGroup(group);
        return;
    }
    unsupportedStatus(status);
}

void QTravexSystem::onSetGroup(QVariantMap map)
{
    if (!groupModel)
        return;
    const int status = statusOf(map);
    const qulonglong groupId = idOf(map, kGroupId);
    // Status 2 is the reply to this user's own create request. A group already listed is ignored;
    // otherwise it is added as active and mine.
    if (status == 2) {
        if (groupModel->getGroup(groupId))
            return;
        const QString name = map.value(kGroupName).toString();
        travexLog()->Info(" [GROUPS]:  ADD GROUP - onSetGroup  ( " + name.toStdString() + " )");
        QTravexGroup* group = addGroup(groupId, name, true, true, map, [this](QTravexGroup* added) {
            // Runs only after the pause and only if the group survived it. The group is selected,
            // and the welcome text goes to its timeline. session.user() must not be null by then.
            groupModel->selectGroup(added, true);
            const QString welcome =
                QStringLiteral("Welcome in ") + MarkupText::escape(added->displayName()) +
                QStringLiteral(" group, created by ") + MarkupText::escape(session.user()->displayName()) +
                QStringLiteral(".  Here you can see group sharing activity and discuss about files you collaborate. "
                               "Keep in mind for seamless access to shared data you need to have Dazavizav or "
                               "Trav.ex Server connected to your account. Get it at ") +
                m_options.storageAddress;
            sendSystemTimelineMessage(added->id(), ownUserId(), added->displayName(), welcome);
        });
        // The storage flag is set at once, before the delayed selection runs.
        group->setHasStorage(devicesModel->hasStorage());
        return;
    }
    if (status == 0) {
        // Status 0 removes the group if it is listed, and does nothing otherwise.
        if (QTravexGroup* group = groupModel->getGroup(groupId))
            removeGroup(group);
        return;
    }
    unsupportedStatus(status);
}

void QTravexSystem::onUserGroupChangedPrivate(QVariantMap map)
{
    if (!groupModel)
        return;
    const qulonglong groupId = idOf(map, kGroupId);
    const qulonglong ownerId = idOf(map, kOwnerId);
    const qulonglong userId = idOf(map, kUserId);
    const QString groupName = map.value(kGroupName).toString();
    const int status = statusOf(map);
    const bool isMeUser = userId == ownUserId();
    const bool isMeOwner = ownerId == ownUserId();
    // The handler branches on status, then on whether this user is the member, the owner, both or
    // neither.
    QTravexGroup* group = groupModel->getGroup(groupId);

    // A member other than this user is taken off the group even when the contact is unknown.
    // Without a contact the handler stops there, with no notice and no timeline message. The
    // timeline entry is written only when this user owns the group.
    if (status == 0) {
        if (!group)
            return;
        if (!isMeUser) {
            group->removeContact(userId);
            QTravexContact* contact = contactModel->getContact(userId);
            if (!contact)
                return;
            contact->removeGroup(groupId);
            emit sendNotification(1, MarkupText::bold(contact->displayName()) + QStringLiteral(" left group ") +
                                         quoted(MarkupText::escape(group->displayName())),
                                  contact);
            if (isMeOwner)
                sendSystemTimelineMessage(groupId, userId, group->displayName(),
                                          MarkupText::bold(contact->displayName()) + QStringLiteral(" left group."));
            return;
        }
        // The name is saved first, because the group is not used after removeGroup.
        const QString name = group->displayName();
        removeGroup(group);
        if (QTravexContact* owner = contactModel->getContact(ownerId))
            emit sendNotification(1, MarkupText::bold(owner->displayName()) + QStringLiteral(" removed you from group ") +
                                         quoted(MarkupText::escape(name)),
                                  owner);
        else
            travexLog()->Info(" Remove group " + quoted(name).toStdString());
        return;
    }
    if (status != 1 && status != 2)
        return;
    // An event in which this user is both owner and member changes nothing here.
    if (isMeOwner && isMeUser)
        return;
    if (isMeOwner) {
        if (!group) {
            travexLog()->Info(" USERGROUPCHANGED: group to invite doesn't exist on group list!");
            return;
        }
        // Both the group and the invited contact must already be known; an unknown one only
        // produces a log line.
        QTravexContact* contact = contactModel->getContact(userId);
        if (!contact) {
            travexLog()->Info(" USERGROUPCHANGED: invited user doesn't exist on contact list!");
            return;
        }
        // An invitation made on another device of this user lists the member as invited, not yet as one.
        contact->setGroup(groupId, status == 2);
        // The reply to this user's own request may have listed the member already.
        if (!group->getContact(userId))
            group->addContact(contact);
        // Only this branch calls notifyContactsChanged after the list changes.
        group->notifyContactsChanged();
        emit sendNotification(1, MarkupText::bold(contact->displayName()) + QStringLiteral(" added to group ") +
                                     quoted(MarkupText::escape(group->displayName())),
                              contact);
        return;
    }
    if (isMeUser) {
        QTravexContact* inviter = contactModel->getContact(ownerId);
        if (!inviter) {
            travexLog()->Info(" USERGROUPCHANGED: contact which invited you to group doesn't exist on you contact list!");
            return;
        }
        // A group not yet listed is added as active and not mine, whether the status is 1 or 2.
        if (!group) {
            group = addGroup(groupId, groupName, true, false, map);
            travexLog()->Info("Add group " + quoted(groupName).toStdString());
        } else if (status == 2) {
            // This user joined on another device, or the invitation was accepted: the group is ours now.
            activateGroup(group, map);
        }
        // The inviter is listed as a joined member and becomes the group's owner data.
        inviter->setGroup(groupId, true);
        group->setOwnerData(inviter);
        emit sendNotification(1, MarkupText::bold(inviter->displayName()) + QStringLiteral(" added you to group ") +
                                     quoted(MarkupText::escape(group->displayName())),
                              inviter);
        return;
    }
    // An event about another member of a group this user neither owns nor is named in needs the
    // group to be listed.
    if (!group) {
        travexLog()->Info("USERGROUPCHANGED: contact added message but group doesn't exist!");
        return;
    }
    QTravexContact* contact = contactFrom(map, QStringLiteral("userFirstName"), QStringLiteral("userLastName"),
                                          QStringLiteral("userAvatarLink"));
    // Such a member is listed as invited whatever the status.
    contact->setGroup(groupId, false);
    if (!group->getContact(userId))
        group->addContact(contact);
    emit sendNotification(1, MarkupText::bold(contact->displayName()) + QStringLiteral(" added to group ") +
                                 quoted(MarkupText::escape(group->displayName())),
                          contact);
}

void QTravexSystem::onSetUserGroup(QVariantMap map)
{
    // Replies to this user's own SetUserGroup requests, for the groups already in the model.
    if (!groupModel)
        return;
    const qulonglong groupId = idOf(map, kGroupId);
    QTravexGroup* group = groupModel->getGroup(groupId);
    if (!group) {
        travexLog()->Info("[SS:SETUSERGROUP] group to set user doesn't exist!");
        return;
    }
    const int status = statusOf(map);
    const qulonglong userId = idOf(map, kUserId);
    QTravexContact* contact = contactModel->getContact(userId);
    // An unknown member still gets notices and a timeline message, under the name "UNKNOWN", in
    // the removal branch.
    const QString name = contact ? contact->displayName() : QStringLiteral("UNKNOWN");
    const QString groupText = quoted(MarkupText::escape(group->displayName()));

    if (status == 0) {
        // Status 0 with this user's own id is the reply to leaving a group, and it removes the
        // whole group.
        if (userId == ownUserId()) {
            removeGroup(group);
            return;
        }
        group->removeContact(userId);
        emit sendNotification(1, QStringLiteral("You removed ") + MarkupText::bold(name) + QStringLiteral(" from group ") +
                                     groupText,
                              contact);
        sendSystemTimelineMessage(groupId, userId, group->displayName(),
                                  MarkupText::bold(name) + QStringLiteral(" left group."));
        return;
    }
    if (status == 1) {
        // The member this user invited is listed as invited until he answers.
        if (contact && userId != ownUserId() && !group->getContact(userId)) {
            contact->setGroup(groupId, false);
            group->addContact(contact);
            if (contactFilterModel)
                emit contactFilterModel->layoutChanged();
        }
        return;
    }
    if (status != 2)
        return;
    // This user's own status 2 is handled entirely by activateGroup.
    if (userId == ownUserId()) {
        // This user accepted an invitation: the group becomes one of the user's visible groups with its folder.
        activateGroup(group, map);
        return;
    }
    // An unknown member, or one already listed, gets no notice, timeline message or message box.
    if (!contact || group->getContact(userId))
        return;
    contact->setGroup(groupId, true);
    group->addContact(contact);
    if (contactFilterModel)
        emit contactFilterModel->layoutChanged();
    emit sendNotification(1, QStringLiteral("You added ") + MarkupText::bold(name) + QStringLiteral(" to group ") + groupText,
                          contact);
    sendSystemTimelineMessage(groupId, userId, group->displayName(),
                              MarkupText::bold(name) + QStringLiteral(" joined to group."));
    // The message box appears unless the setting was stored as false; a missing key counts as
    // true.
    if (QSettings().value(QStringLiteral("showSharingFilesMessageBox"), true).toBool())
        emit showSharingFilesMessage();
}

void QTravexSystem::onGroupUsers(qulonglong groupId, QList<QVariantMap> dataList)
{
    QTravexGroup* group = groupModel ? groupModel->getGroup(groupId) : nullptr;
    if (!group)
        return;
    // The group is marked loaded and its request as answered even when the list is empty.
    group->setIsLoaded(true);
    group->setReqSend(false);
    for (const QVariantMap& map : dataList) {
        const qulonglong userId = idOf(map, kUserId);
        // Members already listed keep their state; a changed status in the list is not applied to
        // them.
        if (group->getContact(userId))
            continue;
        QTravexContact* contact = contactFrom(map, QStringLiteral("firstName"), QStringLiteral("lastName"),
                                              QStringLiteral("avatar"));
        // Status 2 lists the member as joined; any other status, including a missing one, lists
        // them as invited.
        contact->setGroup(groupId, statusOf(map) == 2);
        group->addContact(contact);
    }
}
