/*
 * Declares the QObject that stands for one workgroup in QML and in QTravexGroupModel. Each
 * Q_PROPERTY pairs a getter with a setter slot and a change signal; type is constant, and
 * contacts, contactCount and timelineModel are read-only. Members are kept as raw pointers in
 * m_contacts and reach QML through a QQmlListProperty. The group model reads isActive, isFavorite,
 * isLocation, path and the name to decide its rows, its favourites, its settings entries and which
 * folder to open. The timeline is held through a shared pointer so other holders can keep it, and
 * the model through a QPointer that reads null once the model is gone.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QSharedPointer>
#include <QString>

#include "qtravexcontact.h"
#include "qtravexgroupmodel.h"
#include "qtravextimelinemodel.h"

// One workgroup: its members (contacts shared with the contact model, not owned), its folder under the
// data root and its timeline.
class QTravexGroup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qulonglong id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString avatar READ avatar WRITE setAvatar NOTIFY avatarChanged)
    Q_PROPERTY(QTravexContact* ownerData READ ownerData WRITE setOwnerData NOTIFY ownerDataChanged)
    Q_PROPERTY(bool isLocation READ isLocation WRITE setIsLocation NOTIFY isLocationChanged)
    Q_PROPERTY(bool isPathExists READ isPathExists WRITE setIsPathExists NOTIFY isPathExistsChanged)
    Q_PROPERTY(QQmlListProperty<QTravexContact> contacts READ contacts NOTIFY groupContactsChanged)
    Q_PROPERTY(int contactCount READ contactCount NOTIFY contactCountChanged)
    Q_PROPERTY(bool isFavorite READ isFavorite WRITE setIsFavorite NOTIFY isFavoriteChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool canEdit READ canEdit WRITE setCanEdit NOTIFY canEditChanged)
    Q_PROPERTY(bool isMyGroup READ isMyGroup WRITE setIsMyGroup NOTIFY isMyGroupChanged)
    Q_PROPERTY(QTravexTimelineModel* timelineModel READ timelineModel NOTIFY timelineModelChanged)
    Q_PROPERTY(QString ownerName READ ownerName WRITE setOwnerName NOTIFY ownerNameChanged)
    Q_PROPERTY(QString type READ type CONSTANT)
    Q_PROPERTY(int notificationsCount READ notificationsCount WRITE setNotificationsCount NOTIFY notificationsCountChanged)
    Q_PROPERTY(bool HasStorage READ hasStorage WRITE setHasStorage NOTIFY hasStorageChanged)

public:
    // An active group's folder (path + name) is made when missing, unless the name is not a plain
    // folder name (then nothing is created and the group is listed without a folder).
    QTravexGroup(QTravexGroupModel* model, qulonglong id, QString displayName, bool isActive, bool isMine,
                 QObject* parent = nullptr);
    ~QTravexGroup() override;

    qulonglong id() const { return m_id; }
    QString displayName() const { return m_displayName; }
    QString path() const { return m_path; }
    QString avatar() const;
    QTravexContact* ownerData() const { return m_ownerData; }
    bool isLocation() const { return m_isLocation; }
    bool isPathExists() const { return m_isPathExists; }
    // A QML list view of m_contacts; the four static functions below have the append, count, at
    // and clear callback signatures that QQmlListProperty takes.
    QQmlListProperty<QTravexContact> contacts();
    int contactCount() const { return m_contacts.size(); }
    // Returns a list of its own holding the same pointers, so later addContact or removeContact
    // calls do not change a list already handed out.
    QList<QTravexContact*> contactList() const { return m_contacts; }
    bool isFavorite() const { return m_isFavorite; }
    bool isActive() const { return m_isActive; }
    bool isLoaded() const { return m_isLoaded; }
    bool canEdit() const { return m_canEdit; }
    bool isMyGroup() const { return m_isMyGroup; }
    bool reqSend() const { return m_reqSend; }
    // The group's visible row, recorded by QTravexGroupModel when the group turns favourite (0
    // when it is not a row) and reset to 0 when it leaves the favourites.
    int rowInModel() const { return m_rowInModel; }
    void setRowInModel(int row) { m_rowInModel = row; }
    // Null when no timeline is set; the object may outlive the group while another holder keeps
    // its shared pointer.
    QTravexTimelineModel* timelineModel() const { return m_timeline.data(); }
    QSharedPointer<QTravexTimelineModel> sharedTimelineModel() const { return m_timeline; }
    QString ownerName() const { return m_ownerName; }
    QString type() const { return m_type; }
    int notificationsCount() const { return m_notificationsCount; }
    bool hasStorage() const { return m_hasStorage; }
    // Reads null once the group model is destroyed.
    QTravexGroupModel* model() const { return m_model; }

    // The display name can stand as one folder name under the data root (and as a settings key).
    bool hasSafeName() const;
    // The workgroup folder: path + name + "/".
    QString fullPath() const;
    // Not a slot: for a location the group model opens path itself, and otherwise path plus name;
    // it also files a location under the locations settings instead of the public-group ones.
    void setIsLocation(bool arg);
    // isLoaded and reqSend are not properties and have no change signals, so QML is never told
    // when they change.
    void setIsLoaded(bool arg) { m_isLoaded = arg; }
    void setReqSend(bool arg) { m_reqSend = arg; }

    void addContact(QTravexContact* contact);
    void removeContact(qulonglong contactId);
    QTravexContact* getContact(qulonglong contactId) const;
    void notifyContactsChanged();
    // Takes this group out of every member's group map.
    void detachContacts();
    // QTravexGroupModel::dumpState appends this text for each group it holds.
    QString toString() const;

signals:
    void pathChanged(QString arg);
    void displayNameChanged(QString arg);
    void isPrivateChanged(bool arg);
    void groupContactsChanged();
    void contactCountChanged(int arg);
    void isFavoriteChanged(bool arg);
    void isActiveChanged(bool arg);
    void idChanged(qulonglong arg);
    void canEditChanged(bool arg);
    void isMyGroupChanged(bool arg);
    void isPathExistsChanged(bool arg);
    void avatarChanged(QString arg);
    void ownerDataChanged(QTravexContact* arg);
    void isLocationChanged(bool arg);
    void timelineModelChanged(QTravexTimelineModel* arg);
    void loadTimeline(uint offset);
    void ownerNameChanged(QString arg);
    void notificationsCountChanged(int count);
    void hasStorageChanged(bool arg);

public slots:
    void setDisplayName(QString arg);
    void setPath(QString arg);
    void setIsFavorite(bool arg);
    void setIsActive(bool arg);
    void setId(qulonglong arg);
    void setIsPathExists(bool arg);
    void setAvatar(QString arg);
    void setIsMyGroup(bool arg);
    void setCanEdit(bool arg);
    void setOwnerData(QTravexContact* arg);
    void setOwnerName(QString arg);
    bool checkGroup(int index);
    void setNotificationsCount(int count);
    void setHasStorage(bool arg);
    void onLoadTimeline(uint offset);

private:
    static void appendContact(QQmlListProperty<QTravexContact>* list, QTravexContact* contact);
    static int countContacts(QQmlListProperty<QTravexContact>* list);
    static QTravexContact* contactAt(QQmlListProperty<QTravexContact>* list, int index);
    static void clearContacts(QQmlListProperty<QTravexContact>* list);

    qulonglong m_id;
    QString m_displayName;
    QString m_path;
    QString m_avatar;
    QString m_ownerName;
    bool m_isPathExists = false;
    bool m_isFavorite = false;
    bool m_isLocation = false;
    bool m_isActive;
    bool m_isLoaded = false;
    bool m_canEdit;
    bool m_isMyGroup;
    // The value of the constant type property, the same for every group.
    QString m_type = QStringLiteral("Group");
    bool m_reqSend = false;
    // Written only through setRowInModel.
    int m_rowInModel = 0;
    int m_notificationsCount = 0;
    bool m_hasStorage = false;
    // Not owned; the group model compares its id with an inviter's id and with the user's own id.
    QTravexContact* m_ownerData = nullptr;
    // The pointers are not owned here; the group model calls detachContacts before it deletes the
    // group.
    QList<QTravexContact*> m_contacts;
    // Shared so the timeline can be handed out through sharedTimelineModel and live on after the
    // group.
    QSharedPointer<QTravexTimelineModel> m_timeline;
    // Guarded pointer: a deleted model reads as null instead of dangling.
    QPointer<QTravexGroupModel> m_model;
};
