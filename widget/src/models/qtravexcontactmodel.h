#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>

class QTravexContact;

// The user's own contacts as rows, and the registry of every contact object the application knows, by
// user id. The registry owns the contacts; a contact that stops being a row stays registered.
class QTravexContactModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum ContactRoles { DisplayNameRole = Qt::UserRole + 1, OnlineRole, ObjectRole };
    Q_ENUM(ContactRoles)

    // system: the application core (may be null, as in tests).
    explicit QTravexContactModel(QObject* system = nullptr, QObject* parent = nullptr);
    ~QTravexContactModel() override;

    void parseContacts(QString json);
    void addContact(QTravexContact* contact, bool isMyContact);
    void addToMyContacts(QTravexContact* contact);
    void removeContact(QTravexContact* contact);
    QTravexContact* getContact(qulonglong contactId) const;
    QTravexContact* setContactNodeOnline(qulonglong contactId, QString nodeId);
    // True when the contact's last device went offline.
    bool setContactNodeOffline(qulonglong contactId, QString nodeId);
    // The node went offline, whoever's it was (the server names the device, not its user): every contact
    // that counted it drops it. The contacts that went offline with it.
    QList<QTravexContact*> setNodeOffline(const QString& nodeId);
    // The node is a storage device (a box): it serves its owner's files while the owner is away from every
    // computer, so it never makes a contact read online; a contact that counted it drops it.
    void setStorageNode(const QString& nodeId);
    void onContactRemoved(qulonglong contactId, bool notify);
    // Forgets and deletes every contact object (a logout or another account): nothing may point at them.
    void clearContacts();
    QList<QTravexContact*> rows() const { return m_rows; }
    // The row at index; null (with a Warn line) for a row outside the list.
    QTravexContact* contactAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QObject* system() const { return m_system; }

signals:
    void sendNotification(int type, QString msg, QObject* obj);
    void sendNotification(int type, QString msg);
    void countChanged(int arg);

public slots:
    int getIndex(qulonglong contactId);
    void contactActive(qulonglong contactId, bool flag);
    void contactActive(qulonglong contactId);

private:
    void rowChanged(QTravexContact* contact, int role);

    QList<QTravexContact*> m_rows;
    QHash<qulonglong, QTravexContact*> m_registry;
    QSet<QString> m_storageNodes;
    // Objects replaced in the registry under an id that was already known: still owned, still possibly
    // referenced by a workgroup, so deleted only with the model.
    QList<QTravexContact*> m_replaced;
    QObject* m_system;
};
