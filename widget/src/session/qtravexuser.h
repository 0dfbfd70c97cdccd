#pragma once

#include "userdata/userdata.h"

#include <QObject>
#include <QString>

// The logged-in user's record and the two texts the screens show. GUI thread only.
class QTravexUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qulonglong userId READ userId NOTIFY userIdChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl WRITE setAvatarUrl NOTIFY avatarUrlChanged)

public:
    explicit QTravexUser(QObject* parent = nullptr);

    // 64-bit, as every user id of the system; the screens read it as a number, exact far beyond any id.
    qulonglong userId() const;
    QString displayName() const;
    // The screens read the texts after a log-in, so a write announces nothing.
    void setDisplayName(const QString& name);
    QString avatarUrl() const;
    void setAvatarUrl(const QString& url);

    // Copies the whole record: id, every text, result code and message.
    void update(const UserData& data);
    const UserData& data() const;
    void setDeviceName(const QString& name);

Q_SIGNALS:
    void displayNameChanged();
    void avatarUrlChanged();
    void userIdChanged();

private:
    QString m_displayName;
    QString m_avatarUrl;
    UserData m_data;
};
