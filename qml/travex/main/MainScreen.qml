import QtQuick 2.15
import "../utils"

// Stand-in for the main screen until the real one lands; the start flow loads it with isFirstStart.
Rectangle {
    id: mainScreen
    objectName: "mainScreen"

    property bool isFirstStart: false

    color: Style.panel

    function logout() {
        travex.session.logout()
    }

    Text {
        anchors.centerIn: parent
        text: "Trav.ex"
        font.family: Style.fontFamily
        font.pixelSize: Style.fontTitle
        color: Style.textSoft
    }
}
