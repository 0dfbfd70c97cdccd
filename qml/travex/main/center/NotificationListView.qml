import QtQuick 2.15
import "../Look.js" as Look
import "../../utils/TravexUtils.js" as TravexUtils
import ".."

// The notification list under the toolbar's bell; a click beside it closes it.
Item {
    id: notifications
    objectName: "notificationList"
    anchors.fill: parent

    readonly property var notes: travex.notificationModel
    readonly property int count: notes ? notes.notificationCount : 0

    function close() {
        mainScreen.closeOverlay()
    }
    function answer(row, notification, accept) {
        notifications.notes.setAnswer(row)
        if (notification.type === 4)
            travex.qmlContactInvitation(notification.contactId, accept)
        else if (notification.type === 2)
            travex.qmlGroupInvitation(notification.groupId, accept)
    }

    Component.onCompleted: {
        mainScreen.isNotificationActive = true
        notes.resetUnReadNotifications()
    }
    Component.onDestruction: {
        mainScreen.isNotificationActive = false
        travex.notificationModel.setUnReadEnabled(true)
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onClicked: notifications.close()
    }

    Rectangle {
        id: box
        objectName: "notificationBox"
        anchors { right: parent.right; rightMargin: 60; top: parent.top; topMargin: 62 }
        width: 380
        height: notifications.count === 0 ? 150 : Math.max(150, Math.min(375, notifications.count * 75))
        radius: 4
        color: "white"
        border.color: Look.line
        clip: true
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        Text {
            objectName: "noNotifications"
            visible: notifications.count === 0
            anchors.centerIn: parent
            text: "No notifications for you yet."
            color: Look.textMuted
            font.family: Look.font
            font.pixelSize: 14
        }

        ListView {
            id: list
            objectName: "notificationListView"
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            model: notifications.notes
            boundsBehavior: Flickable.StopAtBounds
            delegate: Rectangle {
                id: entry
                readonly property var notification: model.display
                readonly property bool asking: notification ? (notification.needAnswer && !notification.answer) : false
                objectName: "notification_" + index
                width: list.width
                height: asking ? 75 : 50
                color: index % 2 ? "#fafbfc" : "white"

                Item {
                    id: face
                    visible: entry.notification ? entry.notification.type !== 5 : false
                    x: 12
                    y: 13
                    width: 24
                    height: 24
                    readonly property bool fromContact: entry.notification ? entry.notification.contactName !== "" : false
                    Avatar {
                        visible: face.fromContact
                        size: 24
                        source: entry.notification ? entry.notification.contactAvatar : ""
                        name: entry.notification ? entry.notification.contactName : ""
                    }
                    // A note of the system itself: no person to show.
                    Rectangle {
                        visible: !face.fromContact
                        anchors.fill: parent
                        radius: 12
                        color: Look.accent
                        Text { anchors.centerIn: parent; text: "i"; color: "white"; font.family: Look.font; font.bold: true; font.pixelSize: 13 }
                    }
                }
                Text {
                    objectName: "notificationText"
                    anchors { left: parent.left; leftMargin: face.visible ? 46 : 14; right: parent.right; rightMargin: 12
                              top: parent.top; topMargin: 8 }
                    height: 36
                    text: entry.notification ? TravexUtils.linkify(entry.notification.msg) : ""
                    textFormat: Text.StyledText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    color: Look.text
                    linkColor: Look.accentDark
                    font.family: Look.font
                    font.pixelSize: 12
                    onLinkActivated: TravexUtils.openSafeLink(link)
                }
                Row {
                    visible: entry.asking
                    anchors { right: parent.right; rightMargin: 12; bottom: parent.bottom; bottomMargin: 8 }
                    spacing: 8
                    SmallButton {
                        objectName: "acceptButton"
                        text: "Accept"
                        onClicked: notifications.answer(index, entry.notification, true)
                    }
                    SmallButton {
                        objectName: "declineButton"
                        text: "Decline"
                        color: Look.textMuted
                        onClicked: notifications.answer(index, entry.notification, false)
                    }
                }
                Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Look.line }
            }
        }
    }
}
