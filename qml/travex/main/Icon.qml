import QtQuick 2.15
import "../utils"

// A small drawn icon: one glyph of the bundled typeface, dimmed until the pointer is over it.
Item {
    id: icon
    property string glyph: ""
    property color color: Style.text
    property int pixelSize: 16
    property bool hoverFade: false
    property alias hovered: area.containsMouse
    property string tooltip: ""
    signal clicked()

    implicitWidth: pixelSize + 8
    implicitHeight: pixelSize + 8
    opacity: !enabled ? 0.2 : (hoverFade && !area.containsMouse ? 0.45 : 1.0)

    Text {
        anchors.centerIn: parent
        text: icon.glyph
        color: icon.color
        font.family: Style.fontFamily
        font.pixelSize: icon.pixelSize
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: icon.clicked()
    }
    ToolTip {
        target: area
        text: icon.tooltip
    }
}
