import QtQuick 2.15
import "../../Look.js" as Look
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
            color: Look.text
            font.family: Look.font
            font.pixelSize: 20
        }
        Text {
            objectName: "boxSmallText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: status.smallText
            textFormat: Text.PlainText
            color: Look.textMuted
            font.family: Look.font
            font.pixelSize: 13
        }
        Item {
            id: extraSlot
            width: parent.width
            height: childrenRect.height
        }
        SmallButton {
            objectName: "boxStatusClose"
            visible: status.closable
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Close"
            color: Look.textMuted
            height: 30
            onClicked: boxMain.showPairPage()
        }
    }
}
