// Contacts, invitations, device naming and removal: the requests the screens make and the answers and
// server events that change the contact, group, device and file models.
#include "qtravexsystem.h"

#include "log/logger.h"
#include "markuptext.h"
#include "qtravexcontact.h"
#include "qtravexdevice.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

// Every log line of this file goes to the logger registered under "travex".
ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// Ids arrive as decimal text and are 64-bit, as the contact list reads them; 0 for anything else.
qulonglong idOf(const QVariantMap& map, const char* key)
{
    bool ok = false;
    // A missing key or text that is not a number makes the conversion fail, so both come out as 0.
    // For example "42" gives 42.
    const qulonglong id = map.value(QLatin1String(key)).toULongLong(&ok);
    return ok ? id : 0;
}

// No user has id 0: it stands for an id that could not be read.
bool knownUser(qulonglong userId, const char* where)
{
    // Any nonzero id passes. For 0 the caller's label in where goes into the log, so the log tells
    // which handler dropped the event.
    if (userId != 0)
        return true;
    travexLog()->Error(std::string(where) + ": no readable userId, event ignored");
    return false;
}

QString textOf(const QVariantMap& map, const char* key)
{
    // A missing key gives an invalid QVariant, whose text is empty, so names and avatar links
    // default to "".
    return map.value(QLatin1String(key)).toString();
}

std::string idText(qulonglong id)
{
    // Used only to build log messages.
    return std::to_string(id);
}

}  // namespace

void QTravexSystem::connectContactsAndDevices()
{
    using Self = QTravexSystem;
    // Each connection here is made once per call, so calling this twice would run every handler
    // twice per event. The session's setDevice and this object's own deviceChanged both end in the
    // same device handler.
    connect(&session, &QTravexSession::setUserContact, this, &Self::onSetUserContact);
    connect(&session, &QTravexSession::sendInvitation, this, &Self::onSendInvitation);
    connect(&session, &QTravexSession::setDevice, this, &Self::onDeviceChangedPrivate);
    connect(this, &Self::deviceChanged, this, &Self::onDeviceChangedPrivate);
    connect(this, &Self::userContactChanged, this, &Self::UserContactChanged);
}

// ---------------------------------------------------------------------------------------- requests

void QTravexSystem::qmlSendInvitation(QString email, QString msg, qulonglong groupId)
{
    // Each request in this section does nothing when there is no userDataManager. None of them
    // changes a model itself.
    if (userDataManager)
        userDataManager->SendInvitationAsync(email.toStdString(), msg.toStdString(), groupId);
}

void QTravexSystem::qmlContactInvitation(qulonglong contactId, bool accept)
{
    // Accepting sends status 2 and declining sends 0. These are the codes the contact handlers
    // below read back as activation and removal.
    if (userDataManager)
        userDataManager->SetUserContact(contactId, accept ? 2 : 0);
}

void QTravexSystem::qmlRemoveContact(qulonglong contactId)
{
    // Removing a contact sends the same status 0 as declining an invitation.
    if (userDataManager)
        userDataManager->SetUserContact(contactId, 0);
}

bool QTravexSystem::qmlAddUserToGroup(qulonglong groupId, qulonglong contactId)
{
    // The return value is true only when the group cannot be found, including when there is no
    // group model. A member already listed and a sent request both return false.
    QTravexGroup* group = groupModel ? groupModel->getGroup(groupId) : nullptr;
    if (!group)
        return true;
    // A contact already in the group's list gets no request. Null entries in the list are skipped.
    for (const QTravexContact* member : group->contactList()) {
        if (member && member->id() == contactId)
            return false;
    }
    if (userDataManager)
        userDataManager->SetUserGroup(groupId, contactId, 1);
    return false;
}

void QTravexSystem::qmlRemoveUserFromGroup(qulonglong groupId, qulonglong contactId)
{
    // Status 0 is the code the group handlers treat as removal of the member.
    if (userDataManager)
        userDataManager->SetUserGroup(groupId, contactId, 0);
}

void QTravexSystem::qmlRemoveDevice(QString deviceHash)
{
    if (userDataManager)
        userDataManager->RemoveDevice(deviceHash.toStdString());
}

void QTravexSystem::qmlSetDeviceName(QString name, QString deviceId)
{
    if (userDataManager)
        userDataManager->SetDevice(name.toStdString(), deviceId.toStdString());
}

void QTravexSystem::qmlSetActiveDeviceName(QString name)
{
    // Renames this installation's own device, found through the session's device hash.
    qmlSetDeviceName(name, session.deviceHash());
}

void QTravexSystem::qmlOpenGroup(qulonglong groupId)
{
    // Unknown group ids are ignored. Selecting with false is what opening means here.
    if (!groupModel)
        return;
    if (QTravexGroup* group = groupModel->getGroup(groupId))
        groupModel->selectGroup(group, false);
}

void QTravexSystem::qmlOpenGroupFromSearch(qulonglong groupId)
{
    qmlOpenGroup(groupId);
}

void QTravexSystem::qmlOpenContactLocation(qulonglong)
{
}

void QTravexSystem::setSettingsValue(QString key, QVariant value)
{
    // A default-constructed QSettings writes to the store named by the application's organization
    // and name.
    QSettings().setValue(key, value);
}

void QTravexSystem::writeIntSetting(QString key, int value)
{
    // Writes to the same store as setSettingsValue, with the value kept as an int.
    QSettings().setValue(key, value);
}

// -------------------------------------------------------------------------- answers and events

void QTravexSystem::UserContactChanged(QVariantMap map)
{
    if (!contactModel)
        return;
    // statusId 0 removes, 1 is an invitation, 2 activates, and any other value is ignored. A map
    // without statusId reads as 0 and so is handled as a removal.
    const int status = map.value(QStringLiteral("statusId")).toInt();
    const qulonglong userId = idOf(map, "userId");
    if (!knownUser(userId, "UserContactChanged"))
        return;
    switch (status) {
    case 0:
        // Passes true where onSetUserContact passes false for the same change.
        contactModel->onContactRemoved(userId, true);
        settleContactInvitation(userId);
        travexLog()->Info("CC: Remove contact: " + idText(userId));
        break;
    case 1:
        // A contact already known is made one of this user's contacts and flagged as an
        // invitation, without a notification. Only a contact new to the model raises the type 4
        // notification.
        if (QTravexContact* contact = contactModel->getContact(userId)) {
            if (!contact->isMyContact())
                contactModel->addToMyContacts(contact);
            contact->setIsInvite(true);
            travexLog()->Info("CC: Contact invitation: " + idText(userId));
        } else {
            // The names and avatar come from the event itself, because the model has nothing on
            // this user yet.
            auto* created = new QTravexContact(userId, textOf(map, "firstName"), textOf(map, "lastName"),
                                               textOf(map, "avatarLink"), true, true);
            contactModel->addContact(created, true);
            travexLog()->Info("CC: Add contact (status 1): " + idText(userId));
            emit sendNotification(4, MarkupText::bold(created->displayName()) + QStringLiteral(" invite you to contact!"),
                                  created);
        }
        break;
    case 2:
        // Besides the contact model, the group model is told about this user's activation.
        contactModel->contactActive(userId, true);
        settleContactInvitation(userId);
        if (groupModel)
            groupModel->notifyInvitations(userId);
        travexLog()->Info("CC: activate contact: " + idText(userId));
        break;
    default:
        break;
    }
}

void QTravexSystem::onSetUserContact(QVariantMap map)
{
    if (!contactModel)
        return;
    // Unlike UserContactChanged, only statuses 0 and 2 change anything here. Status 1 and all
    // others are ignored, and nothing is created or notified.
    const int status = map.value(QStringLiteral("statusId")).toInt();
    const qulonglong userId = idOf(map, "userId");
    if (!knownUser(userId, "onSetUserContact"))
        return;
    if (status == 0) {
        contactModel->onContactRemoved(userId, false);
        settleContactInvitation(userId);
    } else if (status == 2) {
        contactModel->contactActive(userId, false);
        settleContactInvitation(userId);
        if (groupModel)
            groupModel->notifyInvitations(userId);
    }
}

// However the invitation ended (answered here, on another device of the user's, or taken back by its sender),
// its notification's Accept and Decline have nothing left to do.
void QTravexSystem::settleContactInvitation(qulonglong userId)
{
    // The notification model keys invitations by signed id. The cast keeps every id up to 2^63-1
    // unchanged.
    if (notificationModel)
        notificationModel->settleContactInvitation(static_cast<qlonglong>(userId));
}

void QTravexSystem::onSendInvitation(QVariantMap map)
{
    if (!contactModel)
        return;
    // A reply may carry userData, groupData, both or neither. Each part is handled on its own, and
    // an empty part is skipped.
    const QVariantMap userData = map.value(QStringLiteral("userData")).toMap();
    if (!userData.isEmpty())
        addInvitedContact(userData);
    const QVariantMap groupData = map.value(QStringLiteral("groupData")).toMap();
    if (!groupData.isEmpty())
        addInvitedMember(groupData);
}

void QTravexSystem::addInvitedContact(const QVariantMap& userData)
{
    // Whether new or already known, the contact ends as one of this user's contacts flagged as an
    // invitation. No notification is raised, unlike the event path.
    const qulonglong userId = idOf(userData, "userId");
    if (!knownUser(userId, "onSendInvitation"))
        return;
    QTravexContact* contact = contactModel->getContact(userId);
    if (!contact) {
        contact = new QTravexContact(userId, textOf(userData, "firstName"), textOf(userData, "lastName"),
                                     textOf(userData, "avatarLink"), true, true);
        contactModel->addContact(contact, true);
    } else if (!contact->isMyContact()) {
        contactModel->addToMyContacts(contact);
    }
    contact->setIsInvite(true);
}

void QTravexSystem::addInvitedMember(const QVariantMap& groupData)
{
    // Nothing happens when the group is not in this client's model, or when the model is missing.
    QTravexGroup* group = groupModel ? groupModel->getGroup(idOf(groupData, "groupId")) : nullptr;
    if (!group)
        return;
    const qulonglong userId = idOf(groupData, "userId");
    if (!knownUser(userId, "onSendInvitation"))
        return;
    QTravexContact* contact = contactModel->getContact(userId);
    if (!contact) {
        // The member's fields use the user-prefixed keys of groupData. The flags are false, unlike
        // the true ones the invitation path above uses.
        contact = new QTravexContact(userId, textOf(groupData, "userFirstName"), textOf(groupData, "userLastName"),
                                     textOf(groupData, "userAvatarLink"), false, false);
        contactModel->addContact(contact, false);
    }
    // False lists the member as invited. The group handlers use the same value for status 1.
    contact->setGroup(group->id(), false);
    // The membership event may have listed the member already: one row per member.
    if (!group->contactList().contains(contact))
        group->addContact(contact);
}

void QTravexSystem::onDeviceChangedPrivate(QVariantMap map)
{
    if (!devicesModel)
        return;
    const QString deviceHash = textOf(map, "deviceHash");
    if (!map.contains(QStringLiteral("isActive"))) {
        // Without the flag a rename cannot be told from a removal: nothing is removed on a guess.
        travexLog()->Warn("Device change without isActive ignored, hash: " + deviceHash.toStdString());
        return;
    }
    // The flag goes through its text, so "false", "0" and an empty value read false whatever type
    // arrived. For example, int 0 becomes "0" and then false, while bool true becomes "true" and
    // then true.
    const bool isActive = QVariant(map.value(QStringLiteral("isActive")).toString()).toBool();
    QTravexDevice* device = devicesModel->getById(deviceHash);
    // A hash the model does not list changes nothing, even a removal of this installation.
    if (!device)
        return;
    if (!isActive) {
        devicesModel->removeDevice(deviceHash);
        if (fileModel)
            fileModel->removeOwner(deviceHash, false);  // left the account: nothing of it resumes
        travexLog()->Info("Device removed! hash: " + deviceHash.toStdString());
        // The empty-hash check keeps an unset session hash from matching an empty one in the
        // event.
        if (!deviceHash.isEmpty() && deviceHash == session.deviceHash()) {
            // This installation left the account: the next start is a first start. The workgroup folders
            // and the files in them stay where they are.
            QSettings().clear();
            // The quitApplication option, when set, replaces the plain Qt quit.
            if (m_options.quitApplication)
                m_options.quitApplication();
            else
                QCoreApplication::quit();
        }
        return;
    }
    // An active flag without deviceName sets an empty name.
    const QString name = textOf(map, "deviceName");
    travexLog()->Info("Device Name changed: \"" + device->displayName().toStdString() + "\" ->\"" +
                      name.toStdString() + "\"");
    device->setDisplayName(name);
}
