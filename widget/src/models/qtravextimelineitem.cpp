/*
 * Holds one timeline message as a QObject whose setters store a value and emit its change signal
 * only when the value differs, so bindings are not refreshed by repeated writes. The time is fixed
 * at construction and read as locale-formatted text.
 */
#include "qtravextimelineitem.h"

#include <QLocale>

QTravexTimelineItem::QTravexTimelineItem(qulonglong userId, QString userDisplayName, QString userAvatar,
                                         QDateTime time, QString msg, QObject* parent)
    : QObject(parent),
      m_msg(msg),
      m_userId(userId),
      m_userDisplayName(userDisplayName),
      m_userAvatar(userAvatar),
      m_time(time)
{
}

QString QTravexTimelineItem::timeText() const
{
    // An invalid time gives an empty string, not the formatter's output for an invalid date.
    if (!m_time.isValid())
        return QString();
    return QLocale().toString(m_time, QStringLiteral("ddd MMM d hh:mm yyyy"));
}

void QTravexTimelineItem::setMsg(QString arg)
{
    if (m_msg == arg)
        return;
    m_msg = arg;
    emit msgChanged(arg);
}

void QTravexTimelineItem::setUserId(qulonglong arg)
{
    if (m_userId == arg)
        return;
    m_userId = arg;
    emit userIdChanged(arg);
}

void QTravexTimelineItem::setUserDisplayName(QString arg)
{
    if (m_userDisplayName == arg)
        return;
    m_userDisplayName = arg;
    emit userDisplayNameChanged(arg);
}

void QTravexTimelineItem::setUserAvatar(QString arg)
{
    if (m_userAvatar == arg)
        return;
    m_userAvatar = arg;
    emit userAvatarChanged(arg);
}
