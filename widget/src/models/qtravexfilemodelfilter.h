#pragma once

#include <QSortFilterProxyModel>

// The sorting proxy of the file table. The file model has one column and keeps its sort keys in roles,
// so the table's column number picks the role to compare by, and the proxy itself always sorts column 0
// (a proxy never compares rows for a column its source does not have).
class QTravexFileModelFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit QTravexFileModelFilter(QObject* parent = nullptr);

    // A file model as source also maps the rows QML hands it through this proxy.
    void setSourceModel(QAbstractItemModel* source) override;
    int compareRole() const { return m_compareRole; }

public slots:
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Row of the source model shown at proxy row, -1 outside the proxy.
    int sourceRow(int row) const;
    // Proxy row showing the source row, -1 when it is not shown.
    int proxyRow(int sourceRow) const;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int m_compareRole = 0;
};
