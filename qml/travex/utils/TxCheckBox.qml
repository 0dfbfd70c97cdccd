import QtQuick 2.15
import "."
import "TravexUtils.js" as TravexUtils

// A check box with its label; a click on either, or Space while focused, toggles it.
Item {
    id: root

    property bool checked: false
    property string text
    property color textColor: Style.text
    property int fontPixelSize: Style.fontNormal

    signal toggled()

    implicitWidth: box.width + 8 + label.implicitWidth
    implicitHeight: Math.max(box.height, label.implicitHeight)
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.6

    function toggle() {
        checked = !checked
        toggled()
    }

    Keys.onPressed: {
        if (TravexUtils.forwardServiceKey(typeof travex !== "undefined" ? travex : null, event)) {
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_Space) {
            event.accepted = true
            root.toggle()
        }
    }

    Rectangle {
        id: box
        width: 18
        height: 18
        anchors.verticalCenter: parent.verticalCenter
        radius: 3
        color: root.checked ? Style.blue : Style.white
        border.color: root.activeFocus ? Style.blueDark : (root.checked ? Style.blue : Style.grey)
        border.width: root.activeFocus ? 2 : 1

        Canvas {
            anchors.fill: parent
            visible: root.checked
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = "white"
                ctx.lineWidth = 2.2
                ctx.lineCap = "round"
                ctx.beginPath()
                ctx.moveTo(4.5, 9.5)
                ctx.lineTo(7.8, 12.8)
                ctx.lineTo(13.5, 5.5)
                ctx.stroke()
            }
        }
    }

    Text {
        id: label
        anchors.left: box.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        font.family: Style.fontFamily
        font.pixelSize: root.fontPixelSize
        color: root.textColor
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            root.forceActiveFocus()
            root.toggle()
        }
    }
}
