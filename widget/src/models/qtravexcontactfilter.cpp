#include "qtravexcontactfilter.h"

#include "nameorder.h"
#include "qtravexcontactmodel.h"

#include <QRegularExpression>

QTravexContactFilter::QTravexContactFilter(QObject* system, QObject* parent)
    : QSortFilterProxyModel(parent), m_system(system)
{
    // The base class re-filters and re-sorts on a change of these roles only.
    setFilterRole(QTravexContactModel::DisplayNameRole);
    setSortRole(QTravexContactModel::DisplayNameRole);
    // Sorted from the start, so rows come ordered by name whatever order the contacts arrived in.
    sort(0);
}

void QTravexContactFilter::filterByName(QString name)
{
    // The text the user typed, taken literally: "(" or "+" in a name is no pattern that hides every row.
    setFilterRegularExpression(
        QRegularExpression(QRegularExpression::escape(name), QRegularExpression::CaseInsensitiveOption));
    emit resultCountChanged();
}

void QTravexContactFilter::clearFilter()
{
    setFilterRegularExpression(QRegularExpression());
}

void QTravexContactFilter::setFilterContactRole(uint role)
{
    m_filterRole = role;
    setFilterRole(int(role));
    invalidateFilter();
}

int QTravexContactFilter::getIndex(qulonglong contactId) const
{
    auto* contacts = qobject_cast<QTravexContactModel*>(sourceModel());
    const int sourceRow = contacts ? contacts->getIndex(contactId) : -1;
    if (sourceRow < 0)
        return -1;
    return mapFromSource(contacts->index(sourceRow, 0)).row();
}

bool QTravexContactFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex at = sourceModel()->index(sourceRow, 0, sourceParent);
    if (m_filterRole == QTravexContactModel::OnlineRole)
        return sourceModel()->data(at, QTravexContactModel::OnlineRole).toBool();
    const QString name = sourceModel()->data(at, QTravexContactModel::DisplayNameRole).toString();
    return filterRegularExpression().match(name).hasMatch();
}

bool QTravexContactFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return NameOrder::less(sourceModel()->data(left, QTravexContactModel::DisplayNameRole).toString(),
                           sourceModel()->data(right, QTravexContactModel::DisplayNameRole).toString());
}
