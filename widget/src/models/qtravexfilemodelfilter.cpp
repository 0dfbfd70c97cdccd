/*
 * Sorts the one-column file model by a data role chosen through the column number, and compares
 * two rows by the type of the left value. Dates, unsigned and signed integers, floating-point
 * numbers and booleans compare as values, and anything else compares as text in name order. A file
 * model set as source gets this proxy as its view model, so it can map the rows QML hands it;
 * sourceRow and proxyRow map single rows both ways and return -1 outside either model. sort stores
 * the role that lessThan reads, so the role must be set through sort before rows are compared.
 */
#include "qtravexfilemodelfilter.h"

#include "nameorder.h"
#include "qtravexfilemodel.h"

#include <QDateTime>

QTravexFileModelFilter::QTravexFileModelFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
}

void QTravexFileModelFilter::setSourceModel(QAbstractItemModel* source)
{
    // The previous file model is unhooked first, so it stops mapping its rows through a proxy that
    // no longer shows it.
    if (auto* old = qobject_cast<QTravexFileModel*>(sourceModel()))
        old->setViewModel(nullptr);
    QSortFilterProxyModel::setSourceModel(source);
    if (auto* files = qobject_cast<QTravexFileModel*>(source))
        files->setViewModel(this);
}

void QTravexFileModelFilter::sort(int column, Qt::SortOrder order)
{
    // The column number is really a role: sort(3, Qt::DescendingOrder) compares the role 3 values
    // of the rows.
    const bool roleChanged = column != m_compareRole;
    m_compareRole = column;
    // The base class skips a sort of the column and order it already has; a new role needs a new order.
    if (roleChanged && sortColumn() == 0 && sortOrder() == order)
        invalidate();
    // Column 0 is always what is sorted, because the file model has no other column.
    QSortFilterProxyModel::sort(0, order);
}

int QTravexFileModelFilter::sourceRow(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    // Column 0 always exists here, so the index is valid once the row is in range.
    return mapToSource(index(row, 0)).row();
}

int QTravexFileModelFilter::proxyRow(int sourceRow) const
{
    const QAbstractItemModel* source = sourceModel();
    // A missing source or a row outside it gives -1 rather than an invalid index.
    if (!source || sourceRow < 0 || sourceRow >= source->rowCount())
        return -1;
    return mapFromSource(source->index(sourceRow, 0)).row();
}

namespace {

bool isUnsigned(int type)
{
    return type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::ULong ||
           type == QMetaType::UShort || type == QMetaType::UChar;
}

bool isSigned(int type)
{
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Long ||
           type == QMetaType::Short || type == QMetaType::Char || type == QMetaType::SChar;
}

}  // namespace

bool QTravexFileModelFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return false;
    const QVariant a = source->data(left, m_compareRole);
    const QVariant b = source->data(right, m_compareRole);
    // Only the left value's type picks the comparison, and the right value is converted to that
    // type.
    const int type = a.userType();
    if (type == QMetaType::QDateTime)
        return a.toDateTime() < b.toDateTime();
    // Sizes are numbers: 9 bytes before 10.
    if (isUnsigned(type))
        return a.toULongLong() < b.toULongLong();
    if (isSigned(type))
        return a.toLongLong() < b.toLongLong();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return a.toDouble() < b.toDouble();
    if (type == QMetaType::Bool)
        return !a.toBool() && b.toBool();
    // Two missing values are equal; when only one is missing, it becomes an empty string below.
    if (!a.isValid() && !b.isValid())
        return false;
    // Names as people read them: "café" before "Zolw", "file9" before "file10".
    return NameOrder::less(a.toString(), b.toString());
}
