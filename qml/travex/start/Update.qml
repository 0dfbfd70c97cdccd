import QtQuick 2.15
import "../utils"
import "../utils/TravexUtils.js" as TravexUtils

// A newer client is announced: a link to it, and "Close", which ends the program.
Item {
    id: update
    objectName: "updateNotice"

    // The address announced with the new version; the download page when none came.
    property string link: ""
    readonly property string target: TravexUtils.isSafeLink(link) ? link : TravexUtils.downloadUrl()

    Column {
        anchors.centerIn: parent
        width: 300
        spacing: 22

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "../images/update.svg"
            sourceSize.width: 72
            sourceSize.height: 72
        }

        Text {
            objectName: "updateTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("New version of Trav.ex available")
            color: Style.textOnBlue
            font.family: Style.fontFamily
            font.pixelSize: Style.fontBig
            font.bold: true
        }

        TxButton {
            objectName: "updateDownloadLink"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 220
            text: qsTr("Click to download")
            baseColor: Style.white
            textColor: Style.blue
            onClicked: Qt.openUrlExternally(update.target)
        }

        TxLink {
            objectName: "updateCloseButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Close")
            color: Style.textOnBlue
            font.bold: true
            onClicked: Qt.quit()
        }
    }
}
