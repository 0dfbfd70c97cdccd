/*
 * Declares a plain QObject value holder for name, path, active flag and icon, each exposed as a
 * Q_PROPERTY with a setter slot and a change signal for QML bindings.
 */
#pragma once

#include <QObject>
#include <QString>

// One local folder shortcut of the locations panel.
class QTravexLocation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(QString avatar READ avatar WRITE setAvatar NOTIFY avatarChanged)

public:
    // avatar is an icon path; QTravexLocationModel creates locations without a parent and deletes
    // them itself.
    QTravexLocation(QString name, QString path, QString avatar, bool isActive, QObject* parent = nullptr);

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    bool isActive() const { return m_isActive; }
    QString avatar() const { return m_avatar; }

public slots:
    void setName(QString arg);
    void setPath(QString arg);
    void setIsActive(bool arg);
    void setAvatar(QString arg);

signals:
    void nameChanged(QString arg);
    void pathChanged(QString arg);
    void isActiveChanged(bool arg);
    void avatarChanged(QString arg);

private:
    QString m_name;
    QString m_path;
    bool m_isActive;
    QString m_avatar;
};
