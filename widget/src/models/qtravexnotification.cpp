#include "qtravexnotification.h"

#include "qtravexcontact.h"
#include "qtravexdevice.h"
#include "qtravexfile.h"
#include "qtravexgroup.h"

QTravexNotification::QTravexNotification(int type, QString msg, QObject* what, QObject* parent)
    : QObject(parent), m_msg(msg), m_time(QDateTime::currentDateTime()), m_type(type), m_needAnswer(type == 4)
{
    switch (type) {
    case 1:
    case 4:
        if (auto* contact = qobject_cast<QTravexContact*>(what)) {
            m_contactId = static_cast<qlonglong>(contact->id());
            m_contactName = contact->displayName();
            m_contactAvatar = contact->avatar();
        }
        break;
    case 2:
        if (auto* group = qobject_cast<QTravexGroup*>(what)) {
            m_groupId = static_cast<qlonglong>(group->id());
            m_groupName = group->displayName();
            if (QTravexContact* owner = group->ownerData()) {
                m_contactId = static_cast<qlonglong>(owner->id());
                m_contactName = owner->displayName();
                m_contactAvatar = owner->avatar();
            }
        }
        break;
    case 5:
        if (auto* device = qobject_cast<QTravexDevice*>(what)) {
            m_deviceId = device->id();
            m_contactName = device->displayName();
            m_contactAvatar = QStringLiteral("../../images/computer.png");
        }
        break;
    case 6:
        if (auto* file = qobject_cast<QTravexFile*>(what)) {
            m_contactName = file->name();
            m_contactAvatar = QStringLiteral("../../images/file_3.png");
        }
        break;
    default:
        break;
    }
}

void QTravexNotification::setMsg(QString arg)
{
    if (m_msg == arg)
        return;
    m_msg = arg;
    emit msgChanged();
}

void QTravexNotification::setType(int arg)
{
    if (m_type == arg)
        return;
    m_type = arg;
    emit typeChanged(arg);
}

void QTravexNotification::setAnswer(bool arg)
{
    if (m_answer == arg)
        return;
    m_answer = arg;
    emit answerChanged(arg);
}

void QTravexNotification::setContactId(qlonglong arg)
{
    if (m_contactId == arg)
        return;
    m_contactId = arg;
    emit contactIdChanged(arg);
}

void QTravexNotification::setContactName(QString arg)
{
    if (m_contactName == arg)
        return;
    m_contactName = arg;
    emit contactNameChanged(arg);
}

void QTravexNotification::setContactAvatar(QString arg)
{
    if (m_contactAvatar == arg)
        return;
    m_contactAvatar = arg;
    emit contactAvatarChanged(arg);
}

void QTravexNotification::setGroupId(qlonglong arg)
{
    if (m_groupId == arg)
        return;
    m_groupId = arg;
    emit groupIdChanged(arg);
}

void QTravexNotification::setGroupName(QString arg)
{
    if (m_groupName == arg)
        return;
    m_groupName = arg;
    emit groupNameChanged(arg);
}

void QTravexNotification::setNeedAnswer(bool arg)
{
    if (m_needAnswer == arg)
        return;
    m_needAnswer = arg;
    emit needAnswerChanged(arg);
}

void QTravexNotification::setDeviceId(QString arg)
{
    if (m_deviceId == arg)
        return;
    m_deviceId = arg;
    emit deviceIdChanged(arg);
}
