import QtQuick 2.15
import "../Look.js" as Look

// "Add new group..." and the like under a section's list.
Item {
    id: link
    property string text: ""
    signal clicked()
    width: parent ? parent.width : 200
    height: 30
    Text {
        anchors { left: parent.left; leftMargin: 50; verticalCenter: parent.verticalCenter }
        text: link.text
        color: area.containsMouse ? Look.accentDark : Look.accent
        font.family: Look.font
        font.pixelSize: 12
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
