import QtQuick 2.15
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils
import ".."

// The notification list under the toolbar's bell, as high as its rows up to a limit, then it scrolls; a
// click beside it or Escape closes it.
Item {
    id: notifications
    objectName: "notificationList"
    anchors.fill: parent

    readonly property var notes: travex.notificationModel
    readonly property int count: notes ? notes.notificationCount : 0
    readonly property int maximumHeight: 375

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
    // The overlay gives the list the keys when it opens.
    Keys.onEscapePressed: close()

    Rectangle {
        id: box
        objectName: "notificationBox"
        anchors { right: parent.right; rightMargin: 60; top: parent.top; topMargin: 62 }
        width: 380
        height: notifications.count === 0 ? 80 : Math.min(notifications.maximumHeight, list.contentHeight + 2)
        radius: Style.radius
        color: Style.white
        border.color: Style.line
        clip: true
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        Text {
            objectName: "noNotifications"
            visible: notifications.count === 0
            anchors.centerIn: parent
            text: qsTr("No notifications for you yet.")
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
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
                readonly property int type: notification ? notification.type : 0
                objectName: "notification_" + index
                width: list.width
                height: asking ? 75 : 50
                color: index % 2 ? Style.rowAlternate : Style.white

                // Who or what it is about: the person, the file's kind, or the system's own mark.
                Item {
                    id: face
                    visible: entry.type !== 5
                    x: 12
                    y: 13
                    width: 24
                    height: 24
                    readonly property bool aboutFile: entry.type === 6
                    readonly property bool fromContact: !aboutFile && entry.notification ? entry.notification.contactName !== "" : false
                    Avatar {
                        visible: face.fromContact
                        size: 24
                        link: face.fromContact ? entry.notification.contactAvatar : ""
                    }
                    KindIcon {
                        visible: face.aboutFile
                        size: 24
                        name: entry.notification ? entry.notification.contactName : ""
                    }
                    Rectangle {
                        visible: !face.fromContact && !face.aboutFile
                        anchors.fill: parent
                        radius: 12
                        color: Style.blue
                        Text { anchors.centerIn: parent; text: "i"; color: Style.white; font.family: Style.fontFamily; font.bold: true; font.pixelSize: Style.fontNormal }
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
                    color: Style.text
                    linkColor: Style.blueDark
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontLabel
                    onLinkActivated: TravexUtils.openSafeLink(link, mainScreen.notOpened)
                }
                Row {
                    visible: entry.asking
                    anchors { right: parent.right; rightMargin: 12; bottom: parent.bottom; bottomMargin: 6 }
                    spacing: 8
                    TxButton {
                        objectName: "acceptButton"
                        compact: true
                        text: qsTr("Accept")
                        onClicked: notifications.answer(index, entry.notification, true)
                    }
                    TxButton {
                        objectName: "declineButton"
                        compact: true
                        outlined: true
                        text: qsTr("Decline")
                        onClicked: notifications.answer(index, entry.notification, false)
                    }
                }
                Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Style.line }
            }
        }
    }
}
