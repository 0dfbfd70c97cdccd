import QtQuick 2.15
import "../../../utils"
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
            text: qsTr("Dazavizav is a local cloud storage <br> you can use to store, sync and securely share files")
            color: Style.text
            font.family: Style.fontFamily
            font.pixelSize: Style.fontBig
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Your shared files are accessible 24/7 for all your teams members")
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 40
            topPadding: 10
            Column {
                spacing: 8
                Text { text: qsTr("Already have yours?"); color: Style.text; font.family: Style.fontFamily; font.pixelSize: Style.fontNormal
                       anchors.horizontalCenter: parent.horizontalCenter }
                TxButton {
                    objectName: "boxPairButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 140
                    text: qsTr("Pair")
                    onClicked: mainScreen.openOverlay("center/checkPassword.qml")
                }
            }
            Column {
                spacing: 8
                Text { text: qsTr("Not a Dazavizav owner?"); color: Style.text; font.family: Style.fontFamily; font.pixelSize: Style.fontNormal
                       anchors.horizontalCenter: parent.horizontalCenter }
                TxButton {
                    objectName: "boxOrderButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 140
                    outlined: true
                    text: qsTr("Order")
                    onClicked: mainScreen.openSiteLink("order")
                }
            }
        }
    }
}
