import QtQuick 2.15
import "../../Look.js" as Look
import "../.."

// Pairing in progress: the box's answers move the texts on; an error ends the pairing, success leads on
// to the Wi-Fi set-up.
Item {
    id: searching
    objectName: "boxSearching"
    readonly property bool ownClose: true
    property bool paired: false
    property bool failed: false
    property string bigText: "Searching for your Dazavizav..."
    property string smallText: "Connect Dazavizav to power and to your router with the network cable,\nthen keep this computer in the same network."

    function close() {
        mainScreen.lockMenu(false)
        if (paired)
            boxMain.showStatus("Dazavizav is online!")
        else
            boxMain.showPairPage()
    }

    // A paired box stays linked for the Wi-Fi page; any other way out ends the pairing.
    Component.onDestruction: if (!paired) travex.tboxParinigFinished()

    Connections {
        target: travex
        ignoreUnknownSignals: true
        function onDazaviZavConnected(pin) {
            searching.bigText = "Dazavizav is found."
            searching.smallText = "Now touch the Trav.ex logo once to confirm pairing."
        }
        function onDazaviZavLoginStarted() {
            searching.bigText = "Dazavizav discovered."
            searching.smallText = "Pairing procedure in progress, please wait..."
        }
        function onDazaviZavPairError(code, error) {
            mainScreen.lockMenu(false)
            travex.cancelPairing()
            searching.failed = true
            searching.bigText = "Pairing error!"
            searching.smallText = error
        }
        function onDazaviZavPairSuccess(tboxDevId) {
            mainScreen.lockMenu(false)
            searching.paired = true
            searching.bigText = "Dazavizav is successfully paired with your Trav.ex account."
            searching.smallText = "Your files can now be kept on Dazavizav and shared with your groups while this computer is offline."
        }
    }

    Icon {
        objectName: "boxSearchingClose"
        anchors { right: parent.right; top: parent.top; margins: 12 }
        glyph: "\u2715"
        pixelSize: 14
        color: Look.textMuted
        hoverFade: true
        onClicked: searching.close()
    }

    Status {
        anchors.fill: parent
        bigText: searching.bigText
        smallText: searching.smallText
        lit: searching.paired
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            Rectangle {
                objectName: "boxSearchingBar"
                visible: !searching.paired && !searching.failed
                width: 160
                height: 10
                radius: 5
                color: Look.panel
                clip: true
                Repeater {
                    model: 3
                    Rectangle {
                        width: 10
                        height: 10
                        radius: 2
                        color: Look.accent
                        SequentialAnimation on x {
                            loops: Animation.Infinite
                            PauseAnimation { duration: index * 150 }
                            NumberAnimation { from: -10 - index * 15; to: 170; duration: 1050 }
                        }
                    }
                }
            }
            SmallButton {
                objectName: "boxCancel"
                visible: !searching.paired
                text: "Cancel"
                color: Look.textMuted
                height: 30
                onClicked: searching.close()
            }
            SmallButton {
                objectName: "boxWifiSetupButton"
                visible: searching.paired
                text: "WiFi Setup"
                height: 30
                onClicked: boxMain.showPage("WifiConfiguration.qml")
            }
        }
    }
}
