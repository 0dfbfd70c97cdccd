import QtQuick 2.15
import "."
import "TravexUtils.js" as TravexUtils

// A push button: a click, Space or Return while it has the focus all mean clicked().
Rectangle {
    id: root

    property string text
    property color baseColor: Style.blue
    property color textColor: Style.white
    // Outlined instead of filled, for the less important choice of a pair.
    property bool outlined: false
    property int fontPixelSize: Style.fontNormal
    readonly property bool hovered: mouse.containsMouse

    signal clicked()

    implicitWidth: Math.max(110, label.implicitWidth + 40)
    implicitHeight: Style.buttonHeight
    radius: Style.radius
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.5
    color: {
        if (outlined)
            return mouse.pressed ? Style.lightBlue : Style.white
        if (mouse.pressed)
            return Qt.darker(baseColor, 1.15)
        if (mouse.containsMouse)
            return Qt.lighter(baseColor, 1.08)
        return baseColor
    }
    border.width: outlined || activeFocus ? (activeFocus ? 2 : 1) : 0
    border.color: activeFocus ? (outlined ? Style.blue : Qt.darker(baseColor, 1.35)) : Style.line

    Keys.onPressed: {
        if (TravexUtils.forwardServiceKey(typeof travex !== "undefined" ? travex : null, event)) {
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            if (root.enabled)
                root.clicked()
        }
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font.family: Style.fontFamily
        font.pixelSize: root.fontPixelSize
        font.bold: true
        color: root.outlined ? Style.text : root.textColor
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            root.forceActiveFocus()
            root.clicked()
        }
    }
}
