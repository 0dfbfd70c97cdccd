import QtQuick 2.15
import "."

// Text that acts as a link: underlined under the pointer.
Text {
    id: root

    signal clicked()

    font.family: Style.fontFamily
    font.pixelSize: Style.fontNormal
    font.underline: mouse.containsMouse
    color: Style.blue

    MouseArea {
        id: mouse
        anchors.fill: parent
        anchors.margins: -3
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
