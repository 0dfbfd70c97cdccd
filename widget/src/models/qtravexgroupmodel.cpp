/*
 * Keeps the groups in four places. m_allGroups owns every group and is kept in name order, and
 * m_visible holds the active ones as the list rows. m_favorites follows each group's isFavorite
 * through the connection made in addGroup, and m_groupsByPath maps a folder path to the first
 * visible group registered with it. Each of removeGroup, clearGroups and the destructor
 * disconnects and deletes its groups, so callers hand groups over with addGroup and must not
 * delete them. Becoming a row or leaving the rows writes or removes the group's settings entry,
 * and selecting a group emits the folder to open before the group becomes current.
 */
#include "qtravexgroupmodel.h"

#include "markupescape.h"
#include "nameorder.h"
#include "qtravexcontact.h"
#include "qtravexgroup.h"
#include "travexsettings.h"
#include "travexutils.h"

#include <QMetaObject>
#include <QQmlEngine>
#include <QSettings>

#include <algorithm>

namespace {

ILog* log()
{
    return LogRegistry::GetLogger("travex");
}

}  // namespace

QTravexGroupModel::QTravexGroupModel(QObject* system, QTravexContactModel* contactModel, QObject* parent)
    : QAbstractListModel(parent), StateLogger("Groups"), m_system(system), m_contactModel(contactModel)
{
}

QTravexGroupModel::~QTravexGroupModel()
{
    // The containers are emptied before any group is deleted, so nothing reached while a group is
    // being destroyed finds a pointer to it in this model.
    const QList<QTravexGroup*> owned = m_allGroups;
    m_allGroups.clear();
    m_visible.clear();
    m_favorites.clear();
    m_groupsByPath.clear();
    for (QTravexGroup* group : owned) {
        // Drops the isFavoriteChanged lambda from addGroup, whose context is this model, so no
        // signal from the dying group calls back in.
        disconnect(group, nullptr, this, nullptr);
        delete group;
    }
}

bool QTravexGroupModel::groupNameLessThan(const QTravexGroup* a, const QTravexGroup* b)
{
    return NameOrder::less(a->displayName(), b->displayName());
}

void QTravexGroupModel::addGroup(QTravexGroup* group)
{
    // Null and an already held group are ignored, so adding twice neither duplicates a row nor
    // makes a second connection.
    if (!group || m_allGroups.contains(group))
        return;
    // QML receives groups through data() and favorites(); with C++ ownership its garbage collector
    // never deletes a group the model still holds.
    QQmlEngine::setObjectOwnership(group, QQmlEngine::CppOwnership);
    m_allGroups.append(group);
    // Stable, so groups with equal names keep their order of arrival; getGroupByName returns the
    // first of them.
    std::stable_sort(m_allGroups.begin(), m_allGroups.end(), &QTravexGroupModel::groupNameLessThan);
    connect(group, &QTravexGroup::isFavoriteChanged, this,
            [this, group](bool favorite) { onFavoriteChanged(group, favorite); });
    // A group that arrives already favourite emits no change, so it is listed here directly.
    if (group->isFavorite())
        onFavoriteChanged(group, true);
    if (group->isActive())
        addVisibleGroup(group);
}

void QTravexGroupModel::addVisibleGroup(QTravexGroup* group)
{
    if (!group || m_visible.contains(group))
        return;
    // The new row goes before the first row whose name is not less than its own: with rows alpha
    // and delta, beta lands at row 1, and a second alpha lands at row 0.
    int row = 0;
    while (row < m_visible.size() && groupNameLessThan(m_visible.at(row), group))
        ++row;
    beginInsertRows(QModelIndex(), row, row);
    m_visible.insert(row, group);
    endInsertRows();
    // A renamed group may have left the rows out of order.
    if (!std::is_sorted(m_visible.begin(), m_visible.end(), &QTravexGroupModel::groupNameLessThan)) {
        emit layoutAboutToBeChanged();
        // Each persistent index is matched to its group before sorting and pointed at that group's
        // new row afterwards, so view selections follow their groups.
        const QModelIndexList before = persistentIndexList();
        QList<QTravexGroup*> moved;
        for (const QModelIndex& index : before)
            moved.append(m_visible.at(index.row()));
        std::stable_sort(m_visible.begin(), m_visible.end(), &QTravexGroupModel::groupNameLessThan);
        QModelIndexList after;
        for (QTravexGroup* g : moved)
            after.append(index(m_visible.indexOf(g)));
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }
    // Only the first group registered for a path is mapped; a later one with the same path does
    // not replace it.
    if (!m_groupsByPath.contains(group->path()))
        m_groupsByPath.insert(group->path(), group);
    // Publishes the group's folder to the settings on each call.
    writeGroupSetting(group, true);
    emit countChanged(m_visible.size());
}

void QTravexGroupModel::removeVisibleGroup(QTravexGroup* group)
{
    if (!group)
        return;
    // A group that is not a row still has its path entry and its settings entry removed.
    const int row = m_visible.indexOf(group);
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        m_visible.removeAt(row);
        endRemoveRows();
    }
    m_groupsByPath.remove(group->path());
    writeGroupSetting(group, false);
    // Through replaceCurrentGroup, the first remaining row is selected with selectGroup, which
    // also opens its folder.
    if (m_currentGroup == group)
        replaceCurrentGroup();
    emit countChanged(m_visible.size());
}

void QTravexGroupModel::removeGroup(QTravexGroup* group)
{
    if (!group || !m_allGroups.contains(group))
        return;
    if (group->isActive())
        removeVisibleGroup(group);
    // An invited group or one that is not a row can be current too: never leave the pointer behind.
    if (m_currentGroup == group)
        replaceCurrentGroup();
    // The members lose their link to this group before it is deleted.
    group->detachContacts();
    m_allGroups.removeAll(group);
    disconnect(group, nullptr, this, nullptr);
    // removeAll returns how many entries it removed, so the signal fires only when the group was a
    // favourite.
    if (m_favorites.removeAll(group))
        emit favoritesChanged();
    delete group;
}

void QTravexGroupModel::clearGroups()
{
    // The groups are deleted only after endResetModel, when views already see no rows, so no view
    // reads a deleted group during the reset.
    beginResetModel();
    const QList<QTravexGroup*> owned = m_allGroups;
    const bool hadFavorites = !m_favorites.isEmpty();
    m_allGroups.clear();
    m_visible.clear();
    m_favorites.clear();
    m_groupsByPath.clear();
    m_currentGroup = nullptr;
    endResetModel();
    for (QTravexGroup* group : owned) {
        disconnect(group, nullptr, this, nullptr);
        group->detachContacts();
        delete group;
    }
    if (hadFavorites)
        emit favoritesChanged();
    emit countChanged(0);
}

void QTravexGroupModel::replaceCurrentGroup()
{
    // Rows are taken out before this runs, so the first row is normally another group; when no
    // rows are left, the current group becomes null and nothing is emitted.
    if (!m_visible.isEmpty() && m_visible.first() != m_currentGroup)
        selectGroup(m_visible.first(), false);
    else
        m_currentGroup = nullptr;
}

// Linear search over all groups, inactive ones included; returns null for an unknown id.
QTravexGroup* QTravexGroupModel::getGroup(qulonglong groupId) const
{
    for (QTravexGroup* group : m_allGroups) {
        if (group->id() == groupId)
            return group;
    }
    return nullptr;
}

// Exact, case-sensitive match; among equal names, the first in name order wins.
QTravexGroup* QTravexGroupModel::getGroupByName(QString name) const
{
    for (QTravexGroup* group : m_allGroups) {
        if (group->displayName() == name)
            return group;
    }
    return nullptr;
}

QStringList QTravexGroupModel::groupNames() const
{
    QStringList names;
    for (const QTravexGroup* group : m_allGroups)
        names.append(group->displayName());
    return names;
}

QTravexGroup* QTravexGroupModel::groupAt(int row) const
{
    if (row < 0 || row >= m_visible.size()) {
        log()->Warn("QTravexGroupModel: no row " + std::to_string(row));
        return nullptr;
    }
    return m_visible.at(row);
}

void QTravexGroupModel::selectGroup(QTravexGroup* group, bool showTip)
{
    if (!group)
        return;
    // A location opens its path as given; any other group opens path plus name, and only when the
    // name is a plain folder name.
    if (group->isLocation()) {
        emit openGroupLocation(group->path());
    } else if (group->hasSafeName()) {
        emit openGroupLocation(group->fullPath());
    } else {
        log()->Error("QTravexGroupModel::selectGroup: the name of workgroup " + std::to_string(group->id()) +
                     " is not a plain folder name; its folder is not opened");
    }
    // Emitted even when no folder was opened, so the view still switches to the group.
    emit changeGroupSignal(group);
    // selectIndex and the sync tooltip are only for groups that are rows.
    const int row = m_visible.indexOf(group);
    if (row >= 0) {
        emit selectIndex(row);
        if (showTip)
            emit showSyncTooltip();
    }
    // Set after the signals, so a slot connected directly still reads the previous group from
    // currentGroup().
    m_currentGroup = group;
}

void QTravexGroupModel::qmlSelectGroup(int index)
{
    if (QTravexGroup* group = groupAt(index))
        selectGroup(group, false);
}

void QTravexGroupModel::qmlUpdateGroupView(QTravexGroup* group)
{
    selectGroup(group, false);
}

void QTravexGroupModel::onSelectGroupLocation()
{
    // Re-sends the current group's folder and view; with no current group, selectGroup returns at
    // once.
    selectGroup(m_currentGroup, false);
}

void QTravexGroupModel::qmlSelectFirst()
{
    // Keeps an existing selection and falls back to the first row only when none is current.
    if (m_currentGroup)
        selectGroup(m_currentGroup, false);
    else if (!m_visible.isEmpty())
        selectGroup(m_visible.first(), false);
}

void QTravexGroupModel::onSearchGroup(QString path)
{
    // The first group in name order whose folder starts the path wins. For a fullPath of
    // /data/Team/, /data/Team/a.txt matches and /data/Team2/a.txt does not, thanks to the trailing
    // slash.
    for (QTravexGroup* group : m_allGroups) {
        // A group whose name is not a plain folder name is skipped unless it is a location.
        if (!group->isLocation() && !group->hasSafeName())
            continue;
        if (!path.startsWith(group->fullPath()))
            continue;
        // Unlike selectGroup, this sets the current group without emitting openGroupLocation.
        m_currentGroup = group;
        emit changeGroupSignal(group);
        const int row = m_visible.indexOf(group);
        if (row >= 0)
            emit selectIndex(row);
        return;
    }
}

void QTravexGroupModel::addToFavorites(QTravexGroup* group)
{
    // When the group is already a favourite nothing is emitted, so listeners see one
    // addToFavoritesSignal per change.
    if (!group || group->isFavorite())
        return;
    // Through the connection made in addGroup, this lists the group in m_favorites before
    // addToFavoritesSignal goes out.
    group->setIsFavorite(true);
    emit addToFavoritesSignal(group);
}

void QTravexGroupModel::addFav(QTravexGroup* group)
{
    // One way in: the favourites panel follows the flag and the signal, the group stays a row.
    addToFavorites(group);
}

void QTravexGroupModel::delFav(QTravexGroup* group)
{
    // The favourites panel drops a group whose flag goes off.
    if (group && group->isFavorite())
        group->setIsFavorite(false);
}

void QTravexGroupModel::onFavoriteChanged(QTravexGroup* group, bool favorite)
{
    const bool listed = m_favorites.contains(group);
    if (favorite && !listed) {
        // The visible row, or 0 when the group is not a row: with rows alpha, beta and gamma,
        // favouriting gamma records 2.
        group->setRowInModel(m_visible.indexOf(group) < 0 ? 0 : m_visible.indexOf(group));
        m_favorites.append(group);
        emit favoritesChanged();
    } else if (!favorite && listed) {
        group->setRowInModel(0);
        m_favorites.removeAll(group);
        emit favoritesChanged();
    }
}

void QTravexGroupModel::loadFavorites()
{
    // Keys are group names and the stored values are not read; names with no group, and groups
    // that are already favourites, are skipped.
    const QMap<QString, QString> stored = readSettingsGroup(kSettingsGroupFavorites);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        QTravexGroup* group = getGroupByName(it.key());
        if (!group || group->isFavorite())
            continue;
        group->setIsFavorite(true);
        emit addToFavoritesSignal(group);
    }
}

void QTravexGroupModel::notifyInvitations(qulonglong ownerId)
{
    // Iterates a copy, since slots of sendNotification or the core's method may add or remove
    // groups.
    const QList<QTravexGroup*> groups = m_allGroups;
    for (QTravexGroup* group : groups) {
        QTravexContact* owner = group->ownerData();
        // Only this owner's groups that are not yet rows are announced and passed to the core.
        if (!owner || owner->id() != ownerId || m_visible.contains(group))
            continue;
        // Both names go through escapeMarkup before they are put into the message text.
        emit sendNotification(2,
                              escapeMarkup(owner->displayName()) + QStringLiteral(" invited you to group ") +
                                  escapeMarkup(group->displayName()),
                              group);
        if (!m_system) {
            log()->Warn("QTravexGroupModel::notifyInvitations: no core to accept the invitation to group " +
                        std::to_string(group->id()));
            continue;
        }
        // Called synchronously by name; invokeMethod returns false when the core has no invokable
        // qmlGroupInvitation taking these argument types.
        const bool called = QMetaObject::invokeMethod(m_system, "qmlGroupInvitation", Qt::DirectConnection,
                                                      Q_ARG(qulonglong, group->id()), Q_ARG(bool, true));
        if (!called)
            log()->Error("QTravexGroupModel::notifyInvitations: the core has no qmlGroupInvitation");
    }
}

void QTravexGroupModel::updateHasStorage()
{
    for (QTravexGroup* group : m_visible) {
        // A group with no owner, or one owned by the user, gets storage; this loop covers only
        // rows and never sets the flag back to false.
        if (!group->ownerData() || group->ownerData()->id() == m_ownUserId)
            group->setHasStorage(true);
    }
}

bool QTravexGroupModel::canAdd() const
{
    // False when there are no rows or when no row is editable.
    return std::any_of(m_visible.begin(), m_visible.end(), [](const QTravexGroup* g) { return g->canEdit(); });
}

int QTravexGroupModel::itemCount() const
{
    return m_visible.size();
}

int QTravexGroupModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: children of any valid index have no rows.
    return parent.isValid() ? 0 : m_visible.size();
}

QVariant QTravexGroupModel::data(const QModelIndex& index, int role) const
{
    // Only the display role carries data, namely the group itself as a QObject pointer.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= m_visible.size())
        return QVariant();
    return QVariant::fromValue<QObject*>(m_visible.at(index.row()));
}

QQmlListProperty<QTravexGroup> QTravexGroupModel::favorites()
{
    return QQmlListProperty<QTravexGroup>(this, this, &QTravexGroupModel::countFavorites,
                                          &QTravexGroupModel::favoriteAt);
}

int QTravexGroupModel::countFavorites(QQmlListProperty<QTravexGroup>* list)
{
    // list->data is this model, passed as the second argument in favorites().
    return static_cast<QTravexGroupModel*>(list->data)->m_favorites.size();
}

QTravexGroup* QTravexGroupModel::favoriteAt(QQmlListProperty<QTravexGroup>* list, int index)
{
    const QList<QTravexGroup*>& favorites = static_cast<QTravexGroupModel*>(list->data)->m_favorites;
    // An index outside the list gives null.
    return index >= 0 && index < favorites.size() ? favorites.at(index) : nullptr;
}

void QTravexGroupModel::writeGroupSetting(QTravexGroup* group, bool add)
{
    // Locations and other groups live in separate settings groups, keyed by display name with the
    // path as the value.
    const QString settingsGroup = group->isLocation() ? kSettingsGroupLocations : kSettingsGroupPublicGroup;
    if (!group->hasSafeName()) {
        // The local index publishes what this group lists: a name such as ".." would share the parent folder.
        if (add) {
            // Logged only when publishing; removing such a group is silent because nothing was
            // written for it.
            log()->Error("QTravexGroupModel: workgroup " + std::to_string(group->id()) + " \"" +
                         group->displayName().toStdString() + "\" is not published: not a plain folder name");
        }
        return;
    }
    if (add) {
        setSettingValue(settingsGroup, group->displayName(), group->path());
    } else {
        // Removes the entry stored under the current display name.
        QSettings settings;
        settings.beginGroup(settingsGroup);
        settings.remove(group->displayName());
    }
}

QString QTravexGroupModel::dumpState() const
{
    QString text = QStringLiteral("  GROUP LIST  \n ");
    // m_allGroups counts every group, m_visible the rows, and m_groupsByPath the distinct mapped
    // paths.
    text += QStringLiteral("  Total Count: %1\n").arg(m_allGroups.size());
    text += QStringLiteral("  My groups:   %1\n").arg(m_visible.size());
    text += QStringLiteral("  Favorites:   %1\n").arg(m_favorites.size());
    text += QStringLiteral("  Locations:   %1\n").arg(m_groupsByPath.size());
    for (const QTravexGroup* group : m_allGroups)
        text += group->toString();
    return text;
}

std::string QTravexGroupModel::printState()
{
    return dumpState().toStdString();
}
