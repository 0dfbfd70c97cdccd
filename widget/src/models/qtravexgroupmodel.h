#pragma once

#include "log/logger.h"

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QStringList>

class QTravexContactModel;
class QTravexGroup;

// Every workgroup the user knows. Rows are the active groups, sorted by name; a favourite stays a row
// (the favourites panel is QTravexFavoritesModel, which follows each group's isFavorite). Keeps the
// current group and publishes the shared folders into the settings the local index reads.
class QTravexGroupModel : public QAbstractListModel, public StateLogger
{
    Q_OBJECT
    Q_PROPERTY(int count READ itemCount NOTIFY countChanged)
    Q_PROPERTY(QQmlListProperty<QTravexGroup> favorites READ favorites NOTIFY favoritesChanged)

public:
    // system: the application core (may be null, as in tests); it answers qmlGroupInvitation.
    explicit QTravexGroupModel(QObject* system = nullptr, QTravexContactModel* contactModel = nullptr,
                               QObject* parent = nullptr);
    ~QTravexGroupModel() override;

    // Name order: lower-cased names as UTF-8, byte by byte.
    static bool groupNameLessThan(const QTravexGroup* a, const QTravexGroup* b);

    void addGroup(QTravexGroup* group);
    void addVisibleGroup(QTravexGroup* group);
    void removeVisibleGroup(QTravexGroup* group);
    // Deletes the group.
    void removeGroup(QTravexGroup* group);
    // Deletes every group at once, without selecting another one and without touching the settings.
    void clearGroups();
    QTravexGroup* getGroup(qulonglong groupId) const;
    QTravexGroup* getGroupByName(QString name) const;
    QStringList groupNames() const;
    QTravexGroup* currentGroup() const { return m_currentGroup.data(); }
    void selectGroup(QTravexGroup* group, bool showTip);
    void loadFavorites();
    void notifyInvitations(qulonglong ownerId);
    void updateHasStorage();
    // The logged-in user's id, for updateHasStorage.
    void setOwnUserId(qulonglong id) { m_ownUserId = id; }
    QList<QTravexGroup*> allGroups() const { return m_allGroups; }
    QList<QTravexGroup*> visibleGroups() const { return m_visible; }
    QList<QTravexGroup*> favoriteGroups() const { return m_favorites; }
    // The group of a visible row; null (with a Warn line) for a row outside the list.
    QTravexGroup* groupAt(int row) const;
    QQmlListProperty<QTravexGroup> favorites();

    QObject* system() const { return m_system; }
    void setSystem(QObject* system) { m_system = system; }

    QString dumpState() const;
    std::string printState() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void addToFavoritesSignal(QTravexGroup* group);
    void openGroupLocation(QString path);
    void changeGroupSignal(QTravexGroup* group);
    void selectIndex(int index);
    void sendNotification(int type, QString msg, QObject* obj);
    void sendNotification(int type, QString msg);
    void countChanged(int arg);
    void loadTimeline(qulonglong groupId, uint offset);
    // The screen shows the group's timeline now.
    void timelineShown(QTravexGroup* group);
    void selectCloud(QString path);
    void favoritesChanged();
    void showSyncTooltip();

public slots:
    void addToFavorites(QTravexGroup* group);
    void addFav(QTravexGroup* group);
    void delFav(QTravexGroup* group);
    void qmlSelectGroup(int index);
    int itemCount() const;
    void onSearchGroup(QString path);
    bool canAdd() const;
    void qmlUpdateGroupView(QTravexGroup* group);
    void qmlSelectFirst();
    void onSelectGroupLocation();

private:
    void writeGroupSetting(QTravexGroup* group, bool add);
    void onFavoriteChanged(QTravexGroup* group, bool favorite);
    // After the current group left: the first visible row, or none.
    void replaceCurrentGroup();
    static int countFavorites(QQmlListProperty<QTravexGroup>* list);
    static QTravexGroup* favoriteAt(QQmlListProperty<QTravexGroup>* list, int index);

    QList<QTravexGroup*> m_allGroups;
    QList<QTravexGroup*> m_visible;
    QList<QTravexGroup*> m_favorites;
    QMap<QString, QTravexGroup*> m_groupsByPath;
    QObject* m_system;
    QTravexContactModel* m_contactModel;
    QPointer<QTravexGroup> m_currentGroup;
    qulonglong m_ownUserId = 0;
};
