import QtQuick 2.15
import "../utils"

// The 65-pixel header of the start screens: the logo and a grey line under it.
Item {
    height: 65

    Row {
        anchors.centerIn: parent
        spacing: 10

        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: "../images/logo.svg"
            sourceSize.width: 38
            sourceSize.height: 38
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Trav.ex"
            font.family: Style.fontFamily
            font.pixelSize: 26
            font.bold: true
            color: Style.text
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Style.line
    }
}
