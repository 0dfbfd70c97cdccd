/*
 * Implements the timeline list model. addMessage turns a server time into local time and wraps the
 * message in an item. addItem places each item at the end when it is new, or at the top when it is
 * older, and counts new ones as unread. Paging emits loadTimeline only while neither loading nor
 * all-loaded is set. setShownBy and setUnreadFlag switch unread counting, and data hands each row
 * to views as a QObject pointer.
 */
#include "qtravextimelinemodel.h"

#include "log/logger.h"
#include "qtravexgroup.h"
#include "qtravextimelineitem.h"

#include <QDateTime>
#include <QQmlEngine>

QTravexTimelineModel::QTravexTimelineModel(QTravexGroup* owner) : QAbstractListModel(nullptr), m_owner(owner)
{
}

QTravexTimelineModel::~QTravexTimelineModel()
{
    // The model owns its items; the CppOwnership set in addItem keeps the QML engine from deleting
    // them first.
    qDeleteAll(m_items);
}

QTravexGroup* QTravexTimelineModel::owner() const
{
    return qobject_cast<QTravexGroup*>(m_owner.data());
}

void QTravexTimelineModel::addMessage(qulonglong userId, QString userDisplayName, QString userAvatar, QString time,
                                      QString msg, uchar type)
{
    QDateTime when = QDateTime::fromString(time, Qt::ISODate);
    if (!when.isValid()) {
        LogRegistry::GetLogger("travex")->Error("Timeline: unreadable time \"" + time.toStdString() +
                                                "\" of a message from user " + std::to_string(userId));
    } else if (when.timeSpec() == Qt::LocalTime) {
        // No designator: the server's times are UTC.
        when.setTimeSpec(Qt::UTC);
    }
    // An unreadable time is logged and left invalid, so the item still appears, with an empty time
    // text.
    if (when.isValid())
        when = when.toLocalTime();
    addItem(new QTravexTimelineItem(userId, userDisplayName, userAvatar, when, msg), type);
}

void QTravexTimelineModel::addItem(QTravexTimelineItem* item, uchar type)
{
    if (!item)
        return;
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    // Example: with three items, type 0 inserts at row 3 (the end), and any other type inserts at
    // row 0.
    const int row = type == 0 ? m_items.size() : 0;
    beginInsertRows(QModelIndex(), row, row);
    m_items.insert(row, item);
    endInsertRows();
    // The counter grows only while counting is on, that is, while no view has switched it off.
    if (type == 0 && m_unreadFlag) {
        ++m_unreadMsg;
        emit unreadMsgChanged(m_unreadMsg);
    }
    emit newItemAdded(type);
}

void QTravexTimelineModel::fetchMoreMsg()
{
    if (m_loading || m_allLoaded)
        return;
    setFetchRequest(true);
    emit loadTimeline(0);
}

void QTravexTimelineModel::setAllLoaded(bool value)
{
    // A true value sticks: once set, no later call clears it.
    if (!m_allLoaded)
        m_allLoaded = value;
}

void QTravexTimelineModel::setFetchRequest(bool value)
{
    if (m_fetchRequest == value)
        return;
    m_fetchRequest = value;
    emit fetchRequestChanged(value);
}

void QTravexTimelineModel::setLastMessage(QString msg)
{
    m_lastMessage = msg;
}

void QTravexTimelineModel::setUnreadMsg(int arg)
{
    if (m_unreadMsg == arg)
        return;
    m_unreadMsg = arg;
    emit unreadMsgChanged(arg);
}

void QTravexTimelineModel::setUnreadFlag(bool val)
{
    const bool changed = m_unreadFlag != val;
    m_unreadFlag = val;
    if (val)
        m_shownBy.clear();
    if (!val && m_unreadMsg != 0) {
        m_unreadMsg = 0;
        emit unreadMsgChanged(0);
    }
    if (changed)
        emit unreadFlagChanged(val);
}

void QTravexTimelineModel::setShownBy(QObject* view, bool shown)
{
    if (shown) {
        m_shownBy = view;
        setUnreadFlag(false);
    } else if (!m_shownBy || m_shownBy == view) {
        // Reached when no view is recorded (never set, or destroyed and nulled by the QPointer) or
        // when the hiding view is the recorded one.
        setUnreadFlag(true);
    }
}

QTravexTimelineItem* QTravexTimelineModel::itemAt(int row) const
{
    return row >= 0 && row < m_items.size() ? m_items.at(row) : nullptr;
}

int QTravexTimelineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

QVariant QTravexTimelineModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return QVariant();
    return QVariant::fromValue<QObject*>(m_items.at(index.row()));
}
