import QtQuick 2.15
import "Look.js" as Look

// A flat coloured button of the panels and lists.
Item {
    id: button
    property string text: ""
    property color color: Look.accent
    property bool blocked: false
    property int fontSize: 12
    signal clicked()
    width: Math.max(70, label.implicitWidth + 24)
    height: 26
    property int radius: 3
    opacity: enabled && !blocked ? 1.0 : 0.5
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: area.containsMouse ? Qt.darker(button.color, 1.15) : button.color
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: "white"
        font.family: Look.font
        font.pixelSize: button.fontSize
        font.bold: true
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (button.enabled && !button.blocked) button.clicked()
    }
}
