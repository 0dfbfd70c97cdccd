import QtQuick 2.15
import "../../../utils"
import "../.."

// Pairing in progress: the box's answers move the texts on; an error ends the pairing, success leads on
// to the Wi-Fi set-up.
Item {
    id: searching
    objectName: "boxSearching"
    readonly property bool ownClose: true
    property bool paired: false
    property bool failed: false
    property string bigText: qsTr("Searching for your Dazavizav...")
    property string smallText: qsTr("Connect Dazavizav to power and to your router with the network cable,\nthen keep this computer in the same network.")

    function close() {
        mainScreen.lockMenu(false)
        if (paired)
            boxMain.showOnlineStatus()
        else
            boxMain.showPairPage()
    }

    // A paired box stays linked for the Wi-Fi page; any other way out ends the pairing.
    Component.onDestruction: if (!paired) travex.tboxParinigFinished()

    Connections {
        target: travex
        ignoreUnknownSignals: true
        function onDazaviZavConnected(pin) {
            searching.bigText = qsTr("Dazavizav is found.")
            searching.smallText = qsTr("Now touch the Trav.ex logo once to confirm pairing.")
        }
        function onDazaviZavLoginStarted() {
            searching.bigText = qsTr("Dazavizav discovered.")
            searching.smallText = qsTr("Pairing procedure in progress, please wait...")
        }
        function onDazaviZavPairError(code, error) {
            mainScreen.lockMenu(false)
            travex.cancelPairing()
            searching.failed = true
            searching.bigText = qsTr("Pairing error!")
            searching.smallText = error
        }
        function onDazaviZavPairSuccess(tboxDevId) {
            mainScreen.lockMenu(false)
            searching.paired = true
            searching.bigText = qsTr("Dazavizav is successfully paired with your Trav.ex account.")
            searching.smallText = qsTr("Your files can now be kept on Dazavizav and shared with your groups while this computer is offline.")
        }
    }

    Icon {
        objectName: "boxSearchingClose"
        anchors { right: parent.right; top: parent.top; margins: 12 }
        glyph: "\u2715"
        pixelSize: 14
        color: Style.textSoft
        hoverFade: true
        tooltip: qsTr("Close")
        onClicked: searching.close()
    }

    Status {
        anchors.fill: parent
        bigText: searching.bigText
        smallText: searching.smallText
        lit: searching.paired
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            BusyStrip {
                objectName: "boxSearchingBar"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !searching.paired && !searching.failed
                width: 160
            }
            TxButton {
                objectName: "boxCancel"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !searching.paired
                outlined: true
                text: qsTr("Cancel")
                onClicked: searching.close()
            }
            TxButton {
                objectName: "boxWifiSetupButton"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: searching.paired
                text: qsTr("WiFi Setup")
                onClicked: boxMain.showPage("WifiConfiguration.qml")
            }
        }
    }
}
