import QtQuick 2.15
import "Look.js" as Look

// A small drawn icon: one glyph of the bundled typeface, dimmed until the pointer is over it.
Item {
    id: icon
    property string glyph: ""
    property color color: Look.text
    property int pixelSize: 16
    property bool hoverFade: false
    property alias hovered: area.containsMouse
    property alias tooltip: tip.text
    signal clicked()

    implicitWidth: pixelSize + 8
    implicitHeight: pixelSize + 8
    opacity: !enabled ? 0.2 : (hoverFade && !area.containsMouse ? 0.45 : 1.0)

    Text {
        anchors.centerIn: parent
        text: icon.glyph
        color: icon.color
        font.family: Look.font
        font.pixelSize: icon.pixelSize
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: icon.clicked()
    }
    Rectangle {
        id: tipBox
        visible: area.containsMouse && tip.text !== ""
        z: 10
        x: parent.width / 2 - width / 2
        y: parent.height + 4
        width: tip.implicitWidth + 12
        height: tip.implicitHeight + 8
        radius: 3
        color: "#333a40"
        Text {
            id: tip
            anchors.centerIn: parent
            color: "white"
            font.family: Look.font
            font.pixelSize: 11
        }
    }
}
