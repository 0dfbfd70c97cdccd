import QtQuick 2.15
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils
import ".."

// The current workgroup's timeline: older messages load when the list is pulled past its top, new ones
// scroll into view, and the message box sends on Return.
Item {
    id: timeline
    objectName: "timeline"

    readonly property var group: mainScreen.groupObj
    readonly property var timelineModel: group ? group.timelineModel : null
    readonly property int systemUserId: 10000000
    property var previousModel: null

    // A message as shown: what a member typed shows as typed, with its web addresses made links; the
    // messages the clients write themselves keep the bold around names.
    function shownText(item) {
        return TravexUtils.timelineText(item.msg)
    }
    function openLink(link) {
        TravexUtils.openSafeLink(link, mainScreen.notOpened)
    }
    function scrollToEnd() {
        list.positionViewAtEnd()
    }
    // Where a timeline opens: at the first message not read yet, else at the newest. Called once the list
    // has taken the model (the model property changes before the list's binding follows it).
    function showNews(unread) {
        var count = list.count
        if (unread > 0 && unread < count)
            list.positionViewAtIndex(count - unread, ListView.Beginning)
        else
            list.positionViewAtEnd()
    }
    function openModel() {
        input.text = timelineModel.lastMessage
        var unread = timelineModel.unreadMsg
        timelineModel.setShownBy(timeline, mainScreen.isTimeLineActive)
        Qt.callLater(showNews, unread)
    }
    function send() {
        var text = input.text
        if (!timelineModel || !group || text === "")
            return
        travex.qmlSendTimeLineMsg(group.id, text)
        timelineModel.setLastMessage("")
        input.text = ""
        scrollToEnd()
    }

    onTimelineModelChanged: {
        // The text not yet sent stays with the group it was written for.
        if (previousModel && previousModel !== timelineModel) {
            previousModel.setLastMessage(input.text)
            previousModel.setShownBy(timeline, false)
        }
        previousModel = timelineModel
        if (timelineModel)
            openModel()
    }
    Component.onCompleted: {
        previousModel = timelineModel
        if (timelineModel)
            openModel()
    }
    // Gone with the files screen (contacts, the members view): its group counts unread messages again.
    Component.onDestruction: {
        if (previousModel) {
            previousModel.setLastMessage(input.text)
            previousModel.setShownBy(timeline, false)
        }
    }

    Connections {
        target: mainScreen
        function onChangeTimeLineUnreadMsg() {
            if (timeline.timelineModel)
                timeline.timelineModel.setShownBy(timeline, mainScreen.isTimeLineActive)
        }
    }
    Connections {
        target: timeline.timelineModel
        ignoreUnknownSignals: true
        function onNewItemAdded(type) {
            if (!timeline.timelineModel.fetchRequest)
                Qt.callLater(timeline.scrollToEnd)
        }
    }

    ListView {
        id: list
        objectName: "timelineList"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: input.top; margins: 8 }
        clip: true
        spacing: 8
        model: timeline.timelineModel
        boundsBehavior: Flickable.DragAndOvershootBounds
        onMovementEnded: {
            if (atYBeginning && timeline.timelineModel)
                timeline.timelineModel.fetchMoreMsg()
        }

        header: Item {
            width: list.width
            height: timeline.timelineModel && timeline.timelineModel.fetchRequest ? 40 : 0
            visible: height > 0
            Rectangle {
                objectName: "timelineLoading"
                anchors.centerIn: parent
                width: 22
                height: 22
                radius: 11
                color: "transparent"
                border.color: Style.blue
                border.width: 3
                Rectangle { width: 8; height: 8; radius: 4; color: Style.blue; x: 7; y: -2 }
                RotationAnimation on rotation {
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                    running: parent.visible
                }
            }
        }

        delegate: Rectangle {
            id: bubble
            readonly property var item: model.display
            objectName: "timelineItem_" + index
            width: list.width
            height: Math.max(72, body.y + body.height + 10)
            radius: Style.radius
            color: bubble.item && bubble.item.userId === timeline.ownId() ? Style.white : Style.timelineOther
            border.color: Style.line

            Item {
                id: face
                x: 8
                y: 8
                width: 56
                height: 56
                Avatar {
                    visible: bubble.item && bubble.item.userId < timeline.systemUserId
                    size: 56
                    link: bubble.item ? bubble.item.userAvatar : ""
                }
                Rectangle {
                    visible: bubble.item && bubble.item.userId >= timeline.systemUserId
                    anchors.fill: parent
                    radius: 28
                    color: Style.blue
                    Text { anchors.centerIn: parent; text: "i"; color: Style.white; font.family: Style.fontFamily; font.bold: true; font.pixelSize: 26 }
                }
            }
            Text {
                id: sender
                anchors { left: face.right; leftMargin: 10; top: parent.top; topMargin: 10 }
                text: (bubble.item ? bubble.item.userDisplayName : "") + " :"
                textFormat: Text.PlainText
                color: Style.text
                font.family: Style.fontFamily
                font.pixelSize: Style.fontNormal
                font.bold: true
                width: Math.min(implicitWidth, bubble.width - face.width - 140)
                elide: Text.ElideRight
            }
            Text {
                anchors { right: parent.right; rightMargin: 10; top: parent.top; topMargin: 11 }
                text: bubble.item ? bubble.item.time : ""
                color: Style.textSoft
                font.family: Style.fontFamily
                font.pixelSize: Style.fontSmall
            }
            Text {
                id: body
                objectName: "timelineText"
                anchors { left: face.right; leftMargin: 10; right: parent.right; rightMargin: 10; top: sender.bottom; topMargin: 4 }
                text: bubble.item ? timeline.shownText(bubble.item) : ""
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                color: Style.text
                linkColor: Style.blueDark
                font.family: Style.fontFamily
                font.pixelSize: Style.fontNormal
                onLinkActivated: timeline.openLink(link)
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
        }
    }
    ScrollBar {
        objectName: "timelineScrollBar"
        flickable: list
        anchors { right: list.right; rightMargin: -7; top: list.top; bottom: list.bottom }
    }

    function ownId() {
        return travex.session && travex.session.user ? travex.session.user.userId : -1
    }

    Text {
        objectName: "timelineEmpty"
        visible: list.count === 0 && !(timeline.timelineModel && timeline.timelineModel.fetchRequest)
        anchors.centerIn: list
        width: list.width - 2 * Style.padding
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("No messages in this group yet.")
        color: Style.textSoft
        font.family: Style.fontFamily
        font.pixelSize: Style.fontNormal
    }

    TxTextField {
        id: input
        objectName: "timelineInput"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
        height: 44
        placeholderText: qsTr("Add your comment here...")
        maximumLength: 1000
        onSubmitted: timeline.send()
    }
}
