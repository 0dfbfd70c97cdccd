#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

class QTravexGroup;

// The favourites panel: the groups the user marked, sorted by name, kept in the settings group
// "Favorites". A row exists exactly while its group's isFavorite is set: a group un-marked elsewhere
// leaves the panel, and a deleted group never leaves a row behind. Does not own the groups.
class QTravexFavoritesModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ itemsCount NOTIFY countChanged)

public:
    explicit QTravexFavoritesModel(QObject* system = nullptr, QObject* parent = nullptr);

    QTravexGroup* findGroup(qulonglong groupId) const;
    // Null (with a Warn line) for a row outside the list.
    QTravexGroup* groupAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void sendNotification(int type, QString msg, QObject* obj);
    void sendNotification(int type, QString msg);
    void openGroupLocation(QString path);
    void selectIndex(int index);
    void changeGroupSignal(QTravexGroup* group);
    void countChanged(int arg);

public slots:
    void addToFavorites(QTravexGroup* obj);
    // Un-marks the group of that row; its settings entry stays, so it is a favourite again next start.
    void removeFromFavorites(int index);
    void delFromFavorites(qulonglong groupId);
    void qmlSelectGroup(int index);
    void onChangeGroup(QTravexGroup* group);
    int itemsCount() const;
    // Un-marks the group and forgets it in the settings.
    void removeGroup(QTravexGroup* group);

private:
    // Removes the row of the group (none: nothing) and, when asked, its settings entry.
    bool takeRow(QTravexGroup* group, bool forget);
    void onGroupDestroyed(QObject* object);

    QList<QTravexGroup*> m_groups;
    QObject* m_system;
};
