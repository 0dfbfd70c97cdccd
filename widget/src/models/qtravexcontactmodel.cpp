/*
 * Owns every contact object in a registry keyed by user id and lists the subset that are my
 * contacts as the model's rows. parseContacts and addContact fill the registry, addToMyContacts
 * and removeContact change the rows, and the node methods drive each contact's online state, with
 * storage nodes never counting. Property changes of a registered contact reach views through
 * rowChanged as dataChanged for that role. Objects replaced under an existing id wait in
 * m_replaced until clearContacts or destruction deletes them with the rest.
 */
#include "qtravexcontactmodel.h"

#include "log/logger.h"
#include "markupescape.h"
#include "qtravexcontact.h"
#include "travexutils.h"

#include <QQmlEngine>

#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <stdexcept>

namespace {

ILog* log()
{
    return LogRegistry::GetLogger("travex");
}

std::string describe(const QTravexContact* contact)
{
    // Name and id for log lines, e.g. "Ann Lee" [42].
    return "\"" + contact->displayName().toStdString() + "\" [" + std::to_string(contact->id()) + "]";
}

// Absent: 0. Present but not a number: the element is malformed.
qulonglong number(const boost::property_tree::ptree& item, const char* key)
{
    const auto text = item.get_optional<std::string>(key);
    if (!text)
        return 0;
    bool ok = false;
    const qulonglong value = QString::fromStdString(*text).toULongLong(&ok, 10);
    // The throw ends parseContacts' whole loop in its catch; contacts added before the bad element
    // stay.
    if (!ok)
        throw std::invalid_argument(std::string(key) + " is not a number: \"" + *text + "\"");
    return value;
}

}  // namespace

QTravexContactModel::QTravexContactModel(QObject* system, QObject* parent)
    : QAbstractListModel(parent), m_system(system)
{
}

QTravexContactModel::~QTravexContactModel()
{
    // The containers are emptied before deleting, so none still holds a deleted pointer; replaced
    // objects are deleted too.
    const QList<QTravexContact*> owned = m_registry.values();
    m_registry.clear();
    m_rows.clear();
    qDeleteAll(owned);
    qDeleteAll(m_replaced);
}

void QTravexContactModel::parseContacts(QString json)
{
    boost::property_tree::ptree tree;
    // Text that jsonToTree rejects leaves the model unchanged.
    if (!jsonToTree(json.toStdString(), tree))
        return;
    try {
        // A missing "Contacts" key throws from get_child and is logged by the catch below.
        for (const auto& element : tree.get_child("Contacts")) {
            const boost::property_tree::ptree& item = element.second;
            const qulonglong userId = number(item, "userId");
            const qulonglong contactId = number(item, "contactId");
            const QString firstName = QString::fromStdString(item.get<std::string>("firstName", ""));
            const QString lastName = QString::fromStdString(item.get<std::string>("lastName", ""));
            const QString avatar = QString::fromStdString(item.get<std::string>("avatarLink", ""));
            const qulonglong statusId = number(item, "statusId");
            const bool invitation = statusId == 1 && contactId != userId;
            // An id already registered, from earlier calls or earlier in this list, is skipped, so
            // the first entry wins.
            if (m_registry.contains(userId))
                continue;
            // Created without a parent; the registry owns it from addContact on.
            auto* contact = new QTravexContact(userId, firstName, lastName, avatar, true, invitation);
            addContact(contact, true);
            if (invitation) {
                emit sendNotification(4,
                                      QStringLiteral("<b>") + escapeMarkup(firstName + QLatin1Char(' ') + lastName) +
                                          QStringLiteral("</b> invite you to contacts!"),
                                      contact);
            }
        }
    } catch (const std::exception& e) {
        log()->Error(std::string("Contact Parse exception: ") + e.what());
    } catch (...) {
        log()->Error("Contact Parse exception");
    }
}

void QTravexContactModel::addContact(QTravexContact* contact, bool isMyContact)
{
    if (!contact)
        return;
    QTravexContact* known = m_registry.value(contact->id());
    // Re-adding the same object only touches the rows; another object with a known id takes over
    // the registry slot, and the old one is parked in m_replaced rather than deleted.
    if (known != contact) {
        if (known) {
            log()->Warn(" Add Contact: id already registered, replacing " + describe(known));
            m_replaced.append(known);
        }
        // CppOwnership keeps the QML engine from deleting a contact it received through a property
        // or the object role.
        QQmlEngine::setObjectOwnership(contact, QQmlEngine::CppOwnership);
        m_registry.insert(contact->id(), contact);
        // The screens and the online filter bind to these roles: a change must reach the views.
        connect(contact, &QTravexContact::isOnlineChanged, this, [this, contact]() { rowChanged(contact, OnlineRole); });
        connect(contact, &QTravexContact::displayNameChanged, this,
                [this, contact]() { rowChanged(contact, DisplayNameRole); });
        log()->Info(" Add Contact:  " + describe(contact));
    }
    if (isMyContact)
        addToMyContacts(contact);
}

void QTravexContactModel::addToMyContacts(QTravexContact* contact)
{
    if (!contact || m_rows.contains(contact))
        return;
    // An already listed contact returns early, so a row is never duplicated; the flag is set
    // before the row appears.
    contact->setIsMyContact(true);
    const int row = m_rows.size();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.append(contact);
    endInsertRows();
    log()->Info(" Add to MY Contact:  " + describe(contact));
    emit countChanged(m_rows.size());
}

void QTravexContactModel::removeContact(QTravexContact* contact)
{
    if (!contact)
        return;
    // Only the row goes; the object stays registered for other lists, and the flag and count
    // signal follow even when it had no row.
    const int row = m_rows.indexOf(contact);
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.removeAt(row);
        endRemoveRows();
    }
    contact->setIsMyContact(false);
    log()->Info(" Remove contact:  " + describe(contact));
    emit countChanged(m_rows.size());
}

QTravexContact* QTravexContactModel::getContact(qulonglong contactId) const
{
    return m_registry.value(contactId);
}

int QTravexContactModel::getIndex(qulonglong contactId)
{
    QTravexContact* contact = m_registry.value(contactId);
    // The source row in arrival order, not the sorted row; -1 for an unknown id or a contact
    // without a row.
    return contact ? m_rows.indexOf(contact) : -1;
}

QTravexContact* QTravexContactModel::setContactNodeOnline(qulonglong contactId, QString nodeId)
{
    QTravexContact* contact = m_registry.value(contactId);
    if (!contact)
        return nullptr;
    // A storage node never makes a contact online; the contact is still returned.
    if (m_storageNodes.contains(nodeId))
        return contact;
    contact->setIsOnline(true);
    contact->addOnlineNode(nodeId);
    return contact;
}

bool QTravexContactModel::setContactNodeOffline(qulonglong contactId, QString nodeId)
{
    QTravexContact* contact = m_registry.value(contactId);
    return contact ? contact->removeOnlineNode(nodeId) : false;
}

QList<QTravexContact*> QTravexContactModel::setNodeOffline(const QString& nodeId)
{
    QList<QTravexContact*> wentOffline;
    // Collects only the contacts for which this node was the last online one.
    for (QTravexContact* contact : qAsConst(m_registry)) {
        if (contact->removeOnlineNode(nodeId))
            wentOffline.append(contact);
    }
    return wentOffline;
}

void QTravexContactModel::setStorageNode(const QString& nodeId)
{
    m_storageNodes.insert(nodeId);
    // Registering first keeps later setContactNodeOnline calls for the node from counting; the
    // sweep then clears it from every contact already online through it.
    setNodeOffline(nodeId);
}

void QTravexContactModel::contactActive(qulonglong contactId, bool flag)
{
    QTravexContact* contact = m_registry.value(contactId);
    if (!contact)
        return;
    // Only an accepted invitation notifies; either way the contact is no longer an invite.
    if (flag) {
        emit sendNotification(1,
                              QStringLiteral("<b>") + escapeMarkup(contact->displayName()) +
                                  QStringLiteral("</b> accepted your invitation to contacts!"),
                              contact);
    }
    contact->setIsInvite(false);
}

void QTravexContactModel::contactActive(qulonglong contactId)
{
    contactActive(contactId, false);
}

void QTravexContactModel::onContactRemoved(qulonglong contactId, bool notify)
{
    QTravexContact* contact = m_registry.value(contactId);
    if (!contact)
        return;
    // Read before removal; it decides whether the message and log speak of a declined invitation
    // or a removal.
    const bool declined = contact->isInvite();
    if (notify) {
        const QString reason =
            declined ? QStringLiteral(" decline your invitation ") : QStringLiteral(" remove you from contacts");
        emit sendNotification(1,
                              QStringLiteral("<b>") + escapeMarkup(contact->displayName()) + QStringLiteral("</b>") +
                                  reason + QStringLiteral("!"),
                              contact);
    }
    if (contact->isMyContact())
        removeContact(contact);
    log()->Info((declined ? " Contact decline your invitation:  " : " Contact remove you from contacts:  ") +
                describe(contact));
}

void QTravexContactModel::clearContacts()
{
    // The containers are emptied inside the reset bracket, so views see an empty model before any
    // object is deleted; connections to this model are cut before deletion.
    beginResetModel();
    const QList<QTravexContact*> owned = m_registry.values();
    const QList<QTravexContact*> replaced = m_replaced;
    m_registry.clear();
    m_replaced.clear();
    m_rows.clear();
    m_storageNodes.clear();
    endResetModel();
    for (QTravexContact* contact : owned)
        disconnect(contact, nullptr, this, nullptr);
    qDeleteAll(owned);
    qDeleteAll(replaced);
    emit countChanged(0);
}

QTravexContact* QTravexContactModel::contactAt(int row) const
{
    if (row < 0 || row >= m_rows.size()) {
        log()->Warn("QTravexContactModel::contactAt: no row " + std::to_string(row));
        return nullptr;
    }
    return m_rows.at(row);
}

int QTravexContactModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant QTravexContactModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    QTravexContact* contact = m_rows.at(index.row());
    switch (role) {
    case DisplayNameRole:
        return contact->displayName();
    case OnlineRole:
        return contact->isOnline();
    case ObjectRole:
        // ObjectRole hands QML the contact itself, so delegates can bind to its properties.
        return QVariant::fromValue<QObject*>(contact);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> QTravexContactModel::roleNames() const
{
    // These names are what QML delegates use for the roles.
    return {{DisplayNameRole, "displayName"}, {OnlineRole, "online"}, {ObjectRole, "object"}};
}

void QTravexContactModel::rowChanged(QTravexContact* contact, int role)
{
    // Registered contacts without a row emit nothing; naming the role lets the proxy re-filter or
    // re-sort only for the roles it watches.
    const int row = m_rows.indexOf(contact);
    if (row < 0)
        return;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {role});
}
