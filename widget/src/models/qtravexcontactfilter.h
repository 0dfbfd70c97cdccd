#pragma once

#include <QSortFilterProxyModel>

// The contact screens' view of the contact model: filtered by name or by online state, sorted by name.
class QTravexContactFilter : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultCountChanged)

public:
    explicit QTravexContactFilter(QObject* system = nullptr, QObject* parent = nullptr);

    int resultCount() const { return rowCount(); }
    uint filterContactRole() const { return m_filterRole; }

signals:
    void resultCountChanged();

public slots:
    void filterByName(QString name);
    void clearFilter();
    void setFilterContactRole(uint role);
    // The row the screens show the contact at (sorted and filtered); -1 when it is not shown.
    int getIndex(qulonglong contactId) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    uint m_filterRole = 257;
    QObject* m_system;
};
