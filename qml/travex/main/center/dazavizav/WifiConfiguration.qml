import QtQuick 2.15
import QtQuick.Controls 1.4
import "../../Look.js" as Look
import "../.."

// Giving the paired box the Wi-Fi it should use: the networks it sees, a password, a test of the pair.
Item {
    id: wifi
    objectName: "boxWifi"
    readonly property bool ownClose: true
    property bool scanning: true
    property bool testing: false
    property string statusText: ""
    property color statusColor: Look.text

    function scan() {
        scanning = true
        statusText = ""
        travex.tboxGetWifiList()
    }
    function test() {
        var name = networks.editText
        if (name === "" || testing)
            return
        testing = true
        statusText = ""
        travex.tboxSetupWifi(name, password.text)
    }
    function finish() {
        boxMain.showStatus("Dazavizav is online!")
    }

    Component.onCompleted: scan()
    Component.onDestruction: travex.tboxParinigFinished()

    Connections {
        target: travex
        ignoreUnknownSignals: true
        function onDazaviZavSetWifiList(status, list) {
            wifi.scanning = false
            if (status === 0) {
                networks.model = list
            } else {
                networks.model = []
                wifi.statusColor = Look.danger
                wifi.statusText = status === 1 ? "WiFi adapter not found" : "Unidentified WiFi error"
            }
        }
        function onDazaviZavWifiStatus(error, text) {
            wifi.testing = false
            wifi.statusColor = error === 0 ? Look.ok : Look.danger
            wifi.statusText = text
        }
        function onDazaviZavPairingError(error) {
            mainScreen.showOkBox("Warning!", "Connection lost!")
            boxMain.showStatus("Dazavizav is offline!")
        }
    }

    Icon {
        objectName: "wifiClose"
        anchors { right: parent.right; top: parent.top; margins: 12 }
        glyph: "\u2715"
        pixelSize: 14
        color: Look.textMuted
        hoverFade: true
        onClicked: wifi.finish()
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 60, 420)
        spacing: 12
        Text { text: "Dazavizav\u2019s WiFi setup"; color: Look.text; font.family: Look.font; font.pixelSize: 20 }
        Text { text: "For best performance use wired connection."; color: Look.textMuted; font.family: Look.font; font.pixelSize: 13 }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Choose your WiFi network from a list below or enter a name:"
            color: Look.text
            font.family: Look.font
            font.pixelSize: 13
        }
        Row {
            width: parent.width
            spacing: 8
            ComboBox {
                id: networks
                objectName: "wifiList"
                width: parent.width - scanButton.width - 8
                editable: true
                model: []
            }
            SmallButton {
                id: scanButton
                objectName: "wifiScan"
                text: "Scan"
                height: 28
                enabled: !wifi.scanning
                onClicked: wifi.scan()
            }
        }
        Text { text: "WiFi password:"; color: Look.text; font.family: Look.font; font.pixelSize: 13 }
        InputField {
            id: password
            objectName: "wifiPassword"
            width: parent.width
            echoMode: TextInput.Password
            onReturnPressed: wifi.test()
        }
        Text {
            objectName: "wifiStatusText"
            width: parent.width
            wrapMode: Text.Wrap
            text: wifi.statusText
            textFormat: Text.PlainText
            color: wifi.statusColor
            font.family: Look.font
            font.pixelSize: 13
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            SmallButton { objectName: "wifiTest"; text: "Test"; height: 30; enabled: !wifi.testing; onClicked: wifi.test() }
            SmallButton { objectName: "wifiFinish"; text: "Finish"; height: 30; color: Look.ok; onClicked: wifi.finish() }
        }
    }
}
