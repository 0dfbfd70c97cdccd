import QtQuick 2.15
import "."

// "About": the program's name and version with its logo.
DialogBase {
    id: dialog
    objectName: "aboutBox"

    boxWidth: 300
    boxHeight: 250

    Keys.onReturnPressed: close()
    Keys.onEnterPressed: close()

    Column {
        width: parent.width
        spacing: 12

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "../images/logo.svg"
            sourceSize.width: 72
            sourceSize.height: 72
        }
        Text {
            objectName: "aboutTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Travex ") + travex.travexVersion
            color: Style.text
            font.family: Style.fontFamily
            font.pixelSize: Style.fontMedium + 1
            font.bold: true
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Private file sharing for your devices and your teams.")
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontSmall
        }
    }

    DialogButtons {
        TxButton {
            objectName: "aboutOk"
            text: qsTr("OK")
            onClicked: dialog.close()
        }
    }
}
