/*
 * Keeps the favourites panel's rows: a name-sorted list of groups it does not own. addToFavorites
 * inserts a group at its sorted place, records it in the settings and watches it. The group's
 * isFavoriteChanged(false) and destroyed signals remove its row again, and takeRow drops those
 * connections together with the row. Removal either forgets the settings entry (removeGroup,
 * delFromFavorites, un-marking elsewhere) or keeps it (removeFromFavorites).
 */
#include "qtravexfavoritesmodel.h"

#include "log/logger.h"
#include "qtravexgroup.h"
#include "qtravexgroupmodel.h"
#include "travexsettings.h"
#include "travexutils.h"

#include <QQmlEngine>
#include <QSettings>

#include <algorithm>

namespace {

ILog* log()
{
    return LogRegistry::GetLogger("travex");
}

}  // namespace

QTravexFavoritesModel::QTravexFavoritesModel(QObject* system, QObject* parent)
    : QAbstractListModel(parent), m_system(system)
{
}

void QTravexFavoritesModel::addToFavorites(QTravexGroup* obj)
{
    // Null and already listed groups are ignored, so a group never gets two rows or two sets of
    // connections.
    if (!obj || m_groups.contains(obj))
        return;
    QQmlEngine::setObjectOwnership(obj, QQmlEngine::CppOwnership);
    // The insertion scan below needs sorted rows. A rename can break the order, so the rows are
    // re-sorted first and persistent indexes are moved to follow their groups.
    if (!std::is_sorted(m_groups.begin(), m_groups.end(), &QTravexGroupModel::groupNameLessThan)) {
        // A renamed group left the rows out of order.
        emit layoutAboutToBeChanged();
        const QModelIndexList before = persistentIndexList();
        QList<QTravexGroup*> held;
        for (const QModelIndex& at : before)
            held.append(m_groups.at(at.row()));
        std::stable_sort(m_groups.begin(), m_groups.end(), &QTravexGroupModel::groupNameLessThan);
        QModelIndexList after;
        for (QTravexGroup* group : held)
            after.append(index(m_groups.indexOf(group)));
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }
    // Finds the first row whose group does not sort before the new one. With rows A and C and a
    // new B, row is 1; a group whose name equals existing ones goes before them.
    int row = 0;
    while (row < m_groups.size() && QTravexGroupModel::groupNameLessThan(m_groups.at(row), obj))
        ++row;
    beginInsertRows(QModelIndex(), row, row);
    m_groups.insert(row, obj);
    endInsertRows();
    // Only a plain folder name is used as the settings key. Any other group still gets its row but
    // is not remembered across starts.
    if (obj->hasSafeName()) {
        setSettingValue(kSettingsGroupFavorites, obj->displayName(), QStringLiteral("yes"));
    } else {
        log()->Error("QTravexFavoritesModel: workgroup " + std::to_string(obj->id()) +
                     " is not kept as a favourite: its name is not a plain folder name");
    }
    // The group is marked before the watch below is connected.
    obj->setIsFavorite(true);
    // Un-marking the group from anywhere else removes the row and forgets the settings entry.
    connect(obj, &QTravexGroup::isFavoriteChanged, this, [this, obj](bool favorite) {
        if (!favorite)
            takeRow(obj, true);
    });
    connect(obj, &QObject::destroyed, this, &QTravexFavoritesModel::onGroupDestroyed);
    emit countChanged(m_groups.size());
}

bool QTravexFavoritesModel::takeRow(QTravexGroup* group, bool forget)
{
    const int row = m_groups.indexOf(group);
    if (row < 0)
        return false;
    // Drops both watches first. Then the setIsFavorite(false) that callers make next does not come
    // back through the lambda, and a later destruction does not look for the row again.
    disconnect(group, nullptr, this, nullptr);
    beginRemoveRows(QModelIndex(), row, row);
    m_groups.removeAt(row);
    endRemoveRows();
    if (forget && group->hasSafeName()) {
        QSettings settings;
        settings.beginGroup(kSettingsGroupFavorites);
        settings.remove(group->displayName());
    }
    emit countChanged(m_groups.size());
    return true;
}

// Finds the row by address alone and leaves the settings entry untouched.
void QTravexFavoritesModel::onGroupDestroyed(QObject* object)
{
    // Only the address is used: the group is already half destroyed.
    for (int row = 0; row < m_groups.size(); ++row) {
        if (static_cast<QObject*>(m_groups.at(row)) != object)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_groups.removeAt(row);
        endRemoveRows();
        emit countChanged(m_groups.size());
        return;
    }
}

void QTravexFavoritesModel::removeGroup(QTravexGroup* group)
{
    if (!group)
        return;
    // takeRow runs before the flag is cleared, so the lambda is already disconnected when the flag
    // changes.
    takeRow(group, true);
    group->setIsFavorite(false);
}

void QTravexFavoritesModel::delFromFavorites(qulonglong groupId)
{
    if (QTravexGroup* group = findGroup(groupId))
        removeGroup(group);
}

void QTravexFavoritesModel::removeFromFavorites(int index)
{
    QTravexGroup* group = groupAt(index);
    if (!group)
        return;
    // Passing false keeps the settings entry.
    takeRow(group, false);
    group->setIsFavorite(false);
}

void QTravexFavoritesModel::qmlSelectGroup(int index)
{
    QTravexGroup* group = groupAt(index);
    if (!group)
        return;
    // The group's own folder, as the workgroup list opens it.
    if (group->isLocation())
        emit openGroupLocation(group->path());
    else if (group->hasSafeName())
        emit openGroupLocation(group->fullPath());
    else
        log()->Error("QTravexFavoritesModel::qmlSelectGroup: the name of workgroup " + std::to_string(group->id()) +
                     " is not a plain folder name; its folder is not opened");
    // Sent for any listed group, even when its folder was not opened.
    emit changeGroupSignal(group);
}

void QTravexFavoritesModel::onChangeGroup(QTravexGroup* group)
{
    Q_UNUSED(group)
}

// Linear scan by id; null when the id is not listed.
QTravexGroup* QTravexFavoritesModel::findGroup(qulonglong groupId) const
{
    for (QTravexGroup* group : m_groups) {
        if (group->id() == groupId)
            return group;
    }
    return nullptr;
}

QTravexGroup* QTravexFavoritesModel::groupAt(int row) const
{
    if (row < 0 || row >= m_groups.size()) {
        log()->Warn("QTravexFavoritesModel: no row " + std::to_string(row));
        return nullptr;
    }
    return m_groups.at(row);
}

int QTravexFavoritesModel::itemsCount() const
{
    return m_groups.size();
}

int QTravexFavoritesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_groups.size();
}

QVariant QTravexFavoritesModel::data(const QModelIndex& index, int role) const
{
    // Only DisplayRole is served, with the group object itself.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= m_groups.size())
        return QVariant();
    return QVariant::fromValue<QObject*>(m_groups.at(index.row()));
}
