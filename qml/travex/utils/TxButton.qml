import QtQuick 2.15
import "."
import "TravexUtils.js" as TravexUtils

// The push button of every screen: a click, Space or Return while it has the focus all mean clicked().
// Filled blue for the action a screen offers, outlined for the other choice of a pair, red for an action
// that removes something (its text names what it does: "Remove", "Delete"); compact inside list rows.
Rectangle {
    id: root

    property string text
    property color baseColor: destructive ? Style.red : Style.blue
    property color textColor: Style.white
    // Outlined instead of filled, for the less important choice of a pair.
    property bool outlined: false
    // Removes or ends something for good.
    property bool destructive: false
    // The smaller size for buttons inside a list row.
    property bool compact: false
    // Shown, but takes no click for a while (a request was just sent).
    property bool blocked: false
    property int fontPixelSize: compact ? Style.fontLabel : Style.fontNormal
    readonly property bool hovered: mouse.containsMouse

    signal clicked()

    function press() {
        if (enabled && !blocked)
            clicked()
    }

    implicitWidth: Math.max(compact ? 64 : 110, label.implicitWidth + (compact ? 24 : 40))
    implicitHeight: compact ? Style.compactButtonHeight : Style.buttonHeight
    radius: Style.radius
    activeFocusOnTab: true
    opacity: enabled && !blocked ? 1 : 0.5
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
            root.press()
        }
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font.family: Style.fontFamily
        font.pixelSize: root.fontPixelSize
        font.bold: true
        color: root.outlined ? (root.destructive ? Style.red : Style.text) : root.textColor
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            root.forceActiveFocus()
            root.press()
        }
    }
}
