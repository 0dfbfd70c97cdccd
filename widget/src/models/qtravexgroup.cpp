/*
 * Holds one workgroup's state for QML: its id, display name, folder path, flags, owner contact,
 * the contacts in it and a timeline model it owns. On construction, an active group whose name
 * passes the folder-name check gets its folder ensured under the data root; other active names are
 * only logged. The timeline's load requests and its unread-flag changes reach the outside as
 * signals of the group model, and only while that model is set. The contacts list reaches QML
 * through static callbacks that find the group again through list->data. Each setter stores its
 * value and emits its signal only when the value differs.
 */
#include "qtravexgroup.h"

#include "log/logger.h"
#include "qtravexgroupmodel.h"
#include "qtravexlocaldatahelper.h"
#include "travexutils.h"

#include <QQmlEngine>

// m_path starts as the data root, and fullPath appends the display name and a slash to it.
QTravexGroup::QTravexGroup(QTravexGroupModel* model, qulonglong id, QString displayName, bool isActive, bool isMine,
                           QObject* parent)
    : QObject(parent),
      m_id(id),
      m_displayName(displayName),
      m_path(travexFolderPath()),
      m_isActive(isActive),
      m_canEdit(isMine),
      m_isMyGroup(isMine),
      m_timeline(new QTravexTimelineModel(this)),
      m_model(model)
{
    // The timeline belongs to this group, so QML's garbage collector must not delete it.
    QQmlEngine::setObjectOwnership(m_timeline.data(), QQmlEngine::CppOwnership);
    if (isActive) {
        // The name becomes a folder name, so it is checked first: one that fails never has a
        // folder made for it.
        if (hasSafeName()) {
            m_isPathExists = ensurePath(m_path + m_displayName);
        } else {
            LogRegistry::GetLogger("travex")->Error("Workgroup " + std::to_string(id) + ": the name \"" +
                                                    displayName.toStdString() +
                                                    "\" is not a plain folder name; no folder is made for it");
        }
    }
    connect(m_timeline.data(), &QTravexTimelineModel::loadTimeline, this, &QTravexGroup::onLoadTimeline);
    // When the timeline stops counting unread items, the group model is told that this group's
    // timeline was shown.
    connect(m_timeline.data(), &QTravexTimelineModel::unreadFlagChanged, this, [this](bool counting) {
        if (!counting && m_model)
            emit m_model->timelineShown(this);
    });
}

QTravexGroup::~QTravexGroup()
{
    // The timeline is released here, before the QObject base destructor runs.
    m_timeline.reset();
}

bool QTravexGroup::hasSafeName() const
{
    return QTravexLocalDataHelper::isWorkgroupName(m_displayName);
}

QString QTravexGroup::fullPath() const
{
    return m_path + m_displayName + QLatin1Char('/');
}

QString QTravexGroup::avatar() const
{
    // A location keeps its own avatar; any other group shows its owner's avatar when it has an
    // owner, and its own otherwise.
    if (m_isLocation)
        return m_avatar;
    if (m_ownerData)
        return m_ownerData->avatar();
    return m_avatar;
}

QQmlListProperty<QTravexContact> QTravexGroup::contacts()
{
    // The group is passed as the data pointer, which each static callback casts back.
    return QQmlListProperty<QTravexContact>(this, this, &QTravexGroup::appendContact, &QTravexGroup::countContacts,
                                            &QTravexGroup::contactAt, &QTravexGroup::clearContacts);
}

void QTravexGroup::appendContact(QQmlListProperty<QTravexContact>* list, QTravexContact* contact)
{
    // Null contacts from QML are ignored.
    if (contact)
        static_cast<QTravexGroup*>(list->data)->addContact(contact);
}

int QTravexGroup::countContacts(QQmlListProperty<QTravexContact>* list)
{
    return static_cast<QTravexGroup*>(list->data)->m_contacts.size();
}

QTravexContact* QTravexGroup::contactAt(QQmlListProperty<QTravexContact>* list, int index)
{
    const QList<QTravexContact*>& contacts = static_cast<QTravexGroup*>(list->data)->m_contacts;
    // An index outside the list gives null.
    return index >= 0 && index < contacts.size() ? contacts.at(index) : nullptr;
}

void QTravexGroup::clearContacts(QQmlListProperty<QTravexContact>* list)
{
    auto* group = static_cast<QTravexGroup*>(list->data);
    // Only the list is emptied here: unlike removeContact, the contacts keep this group's id.
    group->m_contacts.clear();
    group->notifyContactsChanged();
}

void QTravexGroup::addContact(QTravexContact* contact)
{
    if (!contact)
        return;
    m_contacts.append(contact);
    notifyContactsChanged();
}

void QTravexGroup::removeContact(qulonglong contactId)
{
    QTravexContact* contact = getContact(contactId);
    if (!contact)
        return;
    // The contact forgets the group as well, and removeAll drops it even if it was added more than
    // once.
    contact->removeGroup(m_id);
    m_contacts.removeAll(contact);
    notifyContactsChanged();
}

QTravexContact* QTravexGroup::getContact(qulonglong contactId) const
{
    for (QTravexContact* contact : m_contacts) {
        if (contact && contact->id() == contactId)
            return contact;
    }
    return nullptr;
}

void QTravexGroup::notifyContactsChanged()
{
    emit groupContactsChanged();
    emit contactCountChanged(m_contacts.size());
}

void QTravexGroup::detachContacts()
{
    // The contacts forget this group while the list itself stays as it is.
    for (QTravexContact* contact : m_contacts) {
        if (contact)
            contact->removeGroup(m_id);
    }
}

bool QTravexGroup::checkGroup(int index)
{
    // Being listed is not enough: the contact itself must still count this group among its groups.
    if (index < 0 || index >= m_contacts.size() || !m_contacts.at(index))
        return false;
    return m_contacts.at(index)->isInGroup(m_id);
}

void QTravexGroup::onLoadTimeline(uint offset)
{
    if (m_model)
        emit m_model->loadTimeline(m_id, offset);
}

QString QTravexGroup::toString() const
{
    // Flags print as 1 or 0, so the dump stays one line per group.
    const auto flag = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
    QString text = QStringLiteral(" GROUP ID: %1").arg(m_id);
    text += QStringLiteral("\n    - name: ") + m_displayName;
    text += QStringLiteral("\n    - path: ") + m_path;
    text += QStringLiteral("\n    - type: ") + m_type;
    text += QStringLiteral("\n    - owner: ") + (m_ownerData ? m_ownerData->displayName() : QStringLiteral("<NULL>"));
    text += QStringLiteral("\n  PathExist: %1  Favorite: %2  Location: %3  Active: %4  Loaded: %5 CanEdit: %6 "
                           "IsMy: %7 ReqSend: %8 IndexModel: %9\n")
                .arg(flag(m_isPathExists), flag(m_isFavorite), flag(m_isLocation), flag(m_isActive), flag(m_isLoaded),
                     flag(m_canEdit), flag(m_isMyGroup), flag(m_reqSend), QString::number(m_rowInModel));
    return text;
}

void QTravexGroup::setIsLocation(bool arg)
{
    if (m_isLocation == arg)
        return;
    m_isLocation = arg;
    emit isLocationChanged(arg);
}

void QTravexGroup::setDisplayName(QString arg)
{
    if (m_displayName == arg)
        return;
    m_displayName = arg;
    emit displayNameChanged(arg);
}

void QTravexGroup::setPath(QString arg)
{
    if (m_path == arg)
        return;
    m_path = arg;
    emit pathChanged(arg);
}

void QTravexGroup::setIsFavorite(bool arg)
{
    if (m_isFavorite == arg)
        return;
    m_isFavorite = arg;
    emit isFavoriteChanged(arg);
}

void QTravexGroup::setIsActive(bool arg)
{
    if (m_isActive == arg)
        return;
    m_isActive = arg;
    emit isActiveChanged(arg);
}

void QTravexGroup::setId(qulonglong arg)
{
    if (m_id == arg)
        return;
    m_id = arg;
    emit idChanged(arg);
}

void QTravexGroup::setIsPathExists(bool arg)
{
    if (m_isPathExists == arg)
        return;
    m_isPathExists = arg;
    emit isPathExistsChanged(arg);
}

void QTravexGroup::setAvatar(QString arg)
{
    if (m_avatar == arg)
        return;
    m_avatar = arg;
    emit avatarChanged(arg);
}

void QTravexGroup::setIsMyGroup(bool arg)
{
    if (m_isMyGroup == arg)
        return;
    m_isMyGroup = arg;
    emit isMyGroupChanged(arg);
}

void QTravexGroup::setCanEdit(bool arg)
{
    if (m_canEdit == arg)
        return;
    m_canEdit = arg;
    emit canEditChanged(arg);
}

void QTravexGroup::setOwnerData(QTravexContact* arg)
{
    if (m_ownerData == arg)
        return;
    m_ownerData = arg;
    // The owner name follows the contact; a null owner clears it.
    setOwnerName(arg ? arg->displayName() : QString());
    emit ownerDataChanged(arg);
}

void QTravexGroup::setOwnerName(QString arg)
{
    if (m_ownerName == arg)
        return;
    m_ownerName = arg;
    emit ownerNameChanged(arg);
}

void QTravexGroup::setNotificationsCount(int count)
{
    if (m_notificationsCount == count)
        return;
    m_notificationsCount = count;
    emit notificationsCountChanged(count);
}

void QTravexGroup::setHasStorage(bool arg)
{
    if (m_hasStorage == arg)
        return;
    m_hasStorage = arg;
    emit hasStorageChanged(arg);
}
