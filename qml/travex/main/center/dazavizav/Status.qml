import QtQuick 2.15
import "../../../utils"
import "../.."

// One state of the box in large and small text; after a pairing error also a way out.
Item {
    id: status
    objectName: "boxStatus"
    property string bigText: ""
    property string smallText: ""
    property bool closable: false
    property bool lit: bigText.indexOf("online") >= 0 || bigText.indexOf("paired") >= 0
    default property alias extra: extraSlot.data

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 60, 520)
        spacing: 16
        BoxPicture { anchors.horizontalCenter: parent.horizontalCenter; lit: status.lit }
        Text {
            objectName: "boxBigText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: status.bigText
            textFormat: Text.PlainText
            color: Style.text
            font.family: Style.fontFamily
            font.pixelSize: Style.fontHeading
        }
        Text {
            objectName: "boxSmallText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: status.smallText
            textFormat: Text.PlainText
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
        }
        Item {
            id: extraSlot
            width: parent.width
            height: childrenRect.height
        }
        TxButton {
            objectName: "boxStatusClose"
            visible: status.closable
            anchors.horizontalCenter: parent.horizontalCenter
            outlined: true
            text: qsTr("Close")
            onClicked: boxMain.showPairPage()
        }
    }
}
