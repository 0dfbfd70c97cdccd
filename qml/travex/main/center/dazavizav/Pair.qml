import QtQuick 2.15
import "../../Look.js" as Look
import "../.."

// For a user without a box: what it is, "Pair" for an owner, "Order" for everyone else.
Item {
    id: pair
    objectName: "boxPair"

    Connections {
        target: travex
        ignoreUnknownSignals: true
        function onQmlPair() {
            mainScreen.lockMenu(true)
            boxMain.showPage("Searching.qml")
        }
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 60, 520)
        spacing: 18
        BoxPicture { anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            text: "Dazavizav is a local cloud storage <br> you can use to store, sync and securely share files"
            color: Look.text
            font.family: Look.font
            font.pixelSize: 18
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Your shared files are accessible 24/7 for all your teams members"
            color: Look.textMuted
            font.family: Look.font
            font.pixelSize: 13
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 40
            topPadding: 10
            Column {
                spacing: 8
                Text { text: "Already have yours?"; color: Look.text; font.family: Look.font; font.pixelSize: 13
                       anchors.horizontalCenter: parent.horizontalCenter }
                SmallButton {
                    objectName: "boxPairButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 140
                    height: 34
                    fontSize: 13
                    text: "Pair"
                    onClicked: mainScreen.openOverlay("center/checkPassword.qml")
                }
            }
            Column {
                spacing: 8
                Text { text: "Not a Dazavizav owner?"; color: Look.text; font.family: Look.font; font.pixelSize: 13
                       anchors.horizontalCenter: parent.horizontalCenter }
                SmallButton {
                    objectName: "boxOrderButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 140
                    height: 34
                    fontSize: 13
                    color: Look.ok
                    text: "Order"
                    onClicked: mainScreen.openSiteLink("order")
                }
            }
        }
    }
}
