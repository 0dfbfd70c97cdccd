import QtQuick 2.15
import QtQuick.Window 2.15
import "."

// A small text box for a target item: shown while the pointer is over the target, 5 pixels below the
// pointer and following it. A click on the target calls the target's addClicked() when it has one.
Item {
    id: tip

    property Item target: null
    property string text: ""
    property int delay: 400
    readonly property bool shown: bubble.visible

    MouseArea {
        id: hover
        parent: tip.target
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPositionChanged: tip.place(mouse.x, mouse.y)
        onEntered: showTimer.restart()
        onExited: {
            showTimer.stop()
            bubble.visible = false
        }
        onClicked: {
            bubble.visible = false
            if (tip.target && typeof tip.target.addClicked === "function")
                tip.target.addClicked()
        }
    }

    Timer {
        id: showTimer
        interval: tip.delay
        onTriggered: bubble.visible = tip.text.length > 0 && hover.containsMouse
    }

    function place(mx, my) {
        if (!tip.target || !bubble.parent)
            return
        var p = tip.target.mapToItem(bubble.parent, mx, my)
        var w = bubble.parent.width
        var h = bubble.parent.height
        bubble.x = Math.max(2, Math.min(p.x - bubble.width / 2, w - bubble.width - 2))
        var below = p.y + 5 + 16
        bubble.y = below + bubble.height > h ? p.y - bubble.height - 5 : below
    }

    Rectangle {
        id: bubble
        objectName: "toolTipBubble"
        // Above every screen of the window.
        parent: tip.target && tip.target.Window.window ? tip.target.Window.window.contentItem : tip
        z: 10000
        visible: false
        width: label.implicitWidth + 16
        height: label.implicitHeight + 10
        radius: 3
        color: "#333b44"

        Text {
            id: label
            anchors.centerIn: parent
            text: tip.text
            color: Style.white
            font.family: Style.fontFamily
            font.pixelSize: Style.fontSmall
        }
    }
}
