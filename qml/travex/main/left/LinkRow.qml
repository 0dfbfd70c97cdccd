import QtQuick 2.15
import "../../utils"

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
        color: area.containsMouse ? Style.blueDark : Style.blue
        font.family: Style.fontFamily
        font.pixelSize: Style.fontLabel
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
