// Writing, requesting and receiving timeline messages.
#include "qtravexsystem.h"

#include "log/logger.h"
#include "control/peerservercontroller.h"
#include "qtravexcontact.h"
#include "qtravextimelinemodel.h"
#include "timelinemessage.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

const uint16_t kPageSize = 10;

}  // namespace

bool QTravexSystem::sendTimelineMessage(qulonglong groupId, qulonglong userId, const QString& name, const QString& msg)
{
    TimelineMessage message;
    message.userId = userId;
    message.name = name;
    message.time = TimelineMessage::nowText();
    message.msg = msg;
    bool ok = false;
    const std::string json = message.toJson(ok);
    if (!ok)
        return false;
    if (json.size() > static_cast<size_t>(TimelineMessage::kMaxJsonBytes)) {
        // Cut or wrapped, it would reach the members as a different or broken message.
        travexLog()->Error("Timeline message of " + std::to_string(json.size()) + " bytes for group " +
                           std::to_string(groupId) + " not sent: at most " +
                           std::to_string(TimelineMessage::kMaxJsonBytes) + " bytes fit");
        emit sendNotification(0, QStringLiteral("The message is too long to send. Please shorten it."), nullptr);
        return false;
    }
    peerServer->SetTimeLine(groupId, json);
    return true;
}

void QTravexSystem::qmlSendTimeLineMsg(qulonglong groupId, QString msg)
{
    QTravexGroup* group = groupModel ? groupModel->getGroup(groupId) : nullptr;
    if (!group)
        return;
    QTravexUser* user = session.user();
    if (!sendTimelineMessage(groupId, ownUserId(), user->displayName(), msg))
        return;
    group->timelineModel()->addMessage(ownUserId(), user->displayName(), user->avatarUrl(),
                                       TimelineMessage::nowText(), msg, 0);
}

void QTravexSystem::sendSystemTimelineMessage(qulonglong groupId, qulonglong userId, QString name, QString msg)
{
    QTravexGroup* group = groupModel ? groupModel->getGroup(groupId) : nullptr;
    if (!group)
        return;
    if (!sendTimelineMessage(groupId, userId, name, msg))
        return;
    group->timelineModel()->addMessage(userId, name, QString(), TimelineMessage::nowText(), msg, 0);
}

void QTravexSystem::onLoadTimeLine(qulonglong groupId, uint)
{
    QTravexGroup* group = groupModel ? groupModel->getGroup(groupId) : nullptr;
    if (!group)
        return;
    QTravexTimelineModel* timeline = group->timelineModel();
    if (!m_isMyDeviceOnline.load()) {
        // The control link would drop the request unsent; the next connect asks for the shown group's page.
        timeline->setFetchRequest(false);
        return;
    }
    timeline->setLoading(true);
    // The screen always asks with 0: the page starts after what is already shown.
    const int loaded = timeline->rowCount();
    peerServer->GetTimeLine(groupId, static_cast<uint16_t>(std::min(loaded, 65535)), kPageSize);
}

void QTravexSystem::OnGetTimeLine(unsigned long long groupId, unsigned char type, std::vector<unsigned char> messages)
{
    VariantMapList list;
    std::vector<std::size_t> oversized;
    if (!TimelineMessage::parseList(std::string(messages.begin(), messages.end()), list, &oversized))
        return;
    for (std::size_t size : oversized)
        travexLog()->Error("Timeline message of " + std::to_string(size) + " bytes received for group " +
                           std::to_string(groupId) + " refused: at most " +
                           std::to_string(TimelineMessage::kMaxJsonBytes) + " bytes are sent");
    // Notifications and unread counts read and change GUI-thread models: onSetTimelineMsg does them there.
    emit setTimelineMsg(static_cast<qulonglong>(groupId), type, list);
}

bool QTravexSystem::rootWindowShown() const
{
    return m_rootWidget && m_rootWidget->isVisible() && !m_rootWidget->isMinimized();
}

bool QTravexSystem::timelineShown(const QTravexGroup* group) const
{
    // The timeline screen switches counting off while it shows a group's timeline. Whether the window has
    // the focus does not matter: one beside another program's is read as well.
    return !group->timelineModel()->unreadFlag() && rootWindowShown();
}

void QTravexSystem::clearUnread(QTravexGroup* group)
{
    const int count = group->notificationsCount();
    if (count <= 0)
        return;
    group->setNotificationsCount(0);
    emit travexNotificationChanged(1, -count);
}

void QTravexSystem::onTimelineShown(QTravexGroup* group)
{
    if (group && timelineShown(group))
        clearUnread(group);
}

bool QTravexSystem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_rootWidget.data() && groupModel &&
        (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange)) {
        // Looked at once the event has done its work, when the window's state reads as it now is.
        QMetaObject::invokeMethod(
            this,
            [this]() {
                if (!groupModel || !rootWindowShown())
                    return;
                for (QTravexGroup* group : groupModel->allGroups())
                    onTimelineShown(group);
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void QTravexSystem::countUnread(qulonglong groupId, const QList<QVariantMap>& dataList)
{
    QTravexGroup* group = groupModel->getGroup(groupId);
    for (const QVariantMap& message : dataList) {
        const qulonglong author = message.value(QStringLiteral("userId")).toString().toULongLong();
        const QString text = message.value(QStringLiteral("msg")).toString();
        // A page of a group this device does not know names no group: no notification for it.
        if (group && TimelineMessage::isAddedByUser(author, text)) {
            const QString note = TimelineMessage::addedNotification(text, group->displayName());
            QTravexContact* contact = contactModel->getContact(author);
            if (contact)
                emit sendNotification(1, note, contact);
            else
                emit sendNotification(0, note, nullptr);
        }
        if (group && !timelineShown(group)) {
            group->setNotificationsCount(group->notificationsCount() + 1);
            emit travexNotificationChanged(1, 1);
        }
    }
}

void QTravexSystem::onSetTimelineMsg(qulonglong groupId, uchar dataType, QList<QVariantMap> dataList)
{
    if (!groupModel || !contactModel)
        return;
    if (dataType == 0)
        countUnread(groupId, dataList);
    QTravexGroup* group = groupModel->getGroup(groupId);
    if (!group)
        return;
    QTravexTimelineModel* timeline = group->timelineModel();
    for (const QVariantMap& message : dataList) {
        // 64-bit like every user id; an author id that is no such number reads as 0, nobody.
        const qulonglong uid = message.value(QStringLiteral("userId")).toString().toULongLong();
        const QString time = message.value(QStringLiteral("time")).toString();
        const QString text = message.value(QStringLiteral("msg")).toString();
        if (QTravexContact* contact = contactModel->getContact(uid))
            timeline->addMessage(contact->id(), contact->displayName(), contact->avatar(), time, text, dataType);
        else
            timeline->addMessage(uid, message.value(QStringLiteral("name")).toString(), QString(), time, text,
                                 dataType);
    }
    timeline->setLoading(false);
    timeline->setFetchRequest(false);
    timeline->setAllLoaded(dataList.isEmpty());
}
