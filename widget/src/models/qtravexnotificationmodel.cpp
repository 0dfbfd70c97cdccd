#include "qtravexnotificationmodel.h"

#include "log/logger.h"
#include "qtravexnotification.h"
#include "rowranges.h"

#include <QQmlEngine>

#include <vector>

QTravexNotificationModel::QTravexNotificationModel(QObject* system, QObject* parent)
    : QAbstractListModel(parent), m_system(system)
{
}

QTravexNotificationModel::~QTravexNotificationModel()
{
    qDeleteAll(m_rows);
}

void QTravexNotificationModel::setUnReadNotifications(int count)
{
    if (m_unread == count)
        return;
    m_unread = count;
    emit unReadNotificationsChanged();
}

void QTravexNotificationModel::reciveNotification(int type, QString msg, QObject* obj)
{
    add(new QTravexNotification(type, msg, obj));
}

void QTravexNotificationModel::reciveNotificationToAnswer(int type, QString msg, QObject* obj)
{
    auto* notification = new QTravexNotification(type, msg, obj);
    notification->setNeedAnswer(true);
    add(notification);
}

void QTravexNotificationModel::add(QTravexNotification* notification)
{
    QQmlEngine::setObjectOwnership(notification, QQmlEngine::CppOwnership);
    beginInsertRows(QModelIndex(), 0, 0);
    m_rows.prepend(notification);
    endInsertRows();
    pruneOldest();
    if (m_unreadEnabled) {
        ++m_unread;
        emit unReadNotificationsChanged();
    }
    emit emitToTray(QString(), notification->msg());
    emit notificationCountChanged(m_rows.size());
    if (m_unreadEnabled)
        emit travexNotificationChanged(2, 1);
}

void QTravexNotificationModel::pruneOldest()
{
    if (m_rows.size() <= kMaxRows)
        return;
    std::vector<int> oldest;  // ascending
    int counted = 0;
    int waiting = 0;
    for (int row = 0; row < m_rows.size(); ++row) {
        const QTravexNotification* notification = m_rows.at(row);
        // Waiting rows have a cap of their own, far above what real invitations make: others send them.
        const bool waits = notification->needAnswer() && !notification->answer();
        if (waits ? ++waiting > kMaxWaitingRows : ++counted > kMaxRows)
            oldest.push_back(row);
    }
    for (const auto& [first, count] : rowRangesFromLast(oldest)) {
        beginRemoveRows(QModelIndex(), first, first + count - 1);
        const QList<QTravexNotification*> gone = m_rows.mid(first, count);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + first + count);
        endRemoveRows();
        qDeleteAll(gone);
    }
}

void QTravexNotificationModel::reciveNotification(int type, QString msg)
{
    reciveNotification(type, msg, nullptr);
}

void QTravexNotificationModel::resetUnReadNotifications()
{
    setUnReadNotifications(0);
    m_unreadEnabled = false;
    emit travexNotificationChanged(2, -1);
}

void QTravexNotificationModel::setUnReadEnabled(bool value)
{
    m_unreadEnabled = value;
}

void QTravexNotificationModel::setAnswer(int index)
{
    if (QTravexNotification* notification = notificationAt(index))
        notification->setAnswer(true);
}

void QTravexNotificationModel::settleGroupInvitation(qlonglong groupId)
{
    for (QTravexNotification* notification : qAsConst(m_rows))
        if (notification->type() == 2 && notification->needAnswer() && notification->groupId() == groupId)
            notification->setAnswer(true);
}

void QTravexNotificationModel::settleContactInvitation(qlonglong contactId)
{
    for (QTravexNotification* notification : qAsConst(m_rows))
        if (notification->type() == 4 && notification->needAnswer() && notification->contactId() == contactId)
            notification->setAnswer(true);
}

void QTravexNotificationModel::clearNotifications()
{
    beginResetModel();
    const QList<QTravexNotification*> rows = m_rows;
    m_rows.clear();
    endResetModel();
    qDeleteAll(rows);
    const bool hadUnread = m_unread > 0;
    setUnReadNotifications(0);
    emit notificationCountChanged(0);
    if (hadUnread)
        emit travexNotificationChanged(2, -1);
}

void QTravexNotificationModel::setNotificationCount(int arg)
{
    if (m_counter == arg)
        return;
    m_counter = arg;
    emit notificationCountChanged(arg);
}

QTravexNotification* QTravexNotificationModel::notificationAt(int row) const
{
    if (row < 0 || row >= m_rows.size()) {
        LogRegistry::GetLogger("travex")->Warn("QTravexNotificationModel: no row " + std::to_string(row));
        return nullptr;
    }
    return m_rows.at(row);
}

int QTravexNotificationModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant QTravexNotificationModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    return QVariant::fromValue<QObject*>(m_rows.at(index.row()));
}
