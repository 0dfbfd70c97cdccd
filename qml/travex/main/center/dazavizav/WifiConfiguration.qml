import QtQuick 2.15
import "../../../utils"
import "../.."

// Giving the paired box the Wi-Fi it should use: the networks it sees, a password, a test of the pair.
Item {
    id: wifi
    objectName: "boxWifi"
    readonly property bool ownClose: true
    property bool scanning: true
    property bool testing: false
    property string statusText: ""
    property bool statusIsError: false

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
        boxMain.showOnlineStatus()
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
                if (networks.editText === "" && list.length > 0)
                    networks.editText = list[0]
            } else {
                networks.model = []
                wifi.statusIsError = true
                wifi.statusText = status === 1 ? qsTr("WiFi adapter not found") : qsTr("Unidentified WiFi error")
            }
        }
        function onDazaviZavWifiStatus(error, text) {
            wifi.testing = false
            wifi.statusIsError = error !== 0
            wifi.statusText = text
        }
        function onDazaviZavPairingError(error) {
            mainScreen.showOkBox(qsTr("Warning!"), qsTr("Connection lost!"))
            boxMain.showStatus(qsTr("Dazavizav is offline!"))
        }
    }

    Icon {
        objectName: "wifiClose"
        anchors { right: parent.right; top: parent.top; margins: 12 }
        glyph: "\u2715"
        pixelSize: 14
        color: Style.textSoft
        hoverFade: true
        tooltip: qsTr("Close")
        onClicked: wifi.finish()
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 60, 420)
        spacing: 12
        Text { text: qsTr("Dazavizav\u2019s WiFi setup"); color: Style.text; font.family: Style.fontFamily; font.pixelSize: Style.fontHeading }
        Text { text: qsTr("For best performance use wired connection."); color: Style.textSoft; font.family: Style.fontFamily; font.pixelSize: Style.fontNormal }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Choose your WiFi network from a list below or enter a name:")
            color: Style.text
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
        }
        Row {
            width: parent.width
            spacing: 8
            // The network's name: typed, or chosen from the networks the box sees (the arrow).
            Item {
                id: networks
                objectName: "wifiList"
                property var model: []
                readonly property int count: model ? model.length : 0
                property alias editText: nameField.text
                width: parent.width - scanButton.width - parent.spacing
                height: Style.fieldHeight

                TxTextField {
                    id: nameField
                    objectName: "wifiNetworkField"
                    anchors.fill: parent
                    rightInset: 34
                    placeholderText: qsTr("Network name...")
                    onSubmitted: password.forceActiveFocus()
                }
                Icon {
                    id: listArrow
                    objectName: "wifiListArrow"
                    anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                    enabled: networks.count > 0
                    glyph: "\u25BE"
                    pixelSize: 14
                    color: Style.textSoft
                    tooltip: qsTr("Networks found")
                    onClicked: networkMenu.popup(networks, 0, networks.height + 2)
                }
                TxMenu {
                    id: networkMenu
                    objectName: "wifiNetworkMenu"
                    menuWidth: networks.width
                    Repeater {
                        model: networks.model
                        TxMenuItem {
                            objectName: "wifiNetwork_" + modelData
                            text: modelData
                            onTriggered: networks.editText = modelData
                        }
                    }
                }
            }
            TxButton {
                id: scanButton
                objectName: "wifiScan"
                outlined: true
                text: qsTr("Scan")
                enabled: !wifi.scanning
                onClicked: wifi.scan()
            }
        }
        Text { text: qsTr("WiFi password:"); color: Style.text; font.family: Style.fontFamily; font.pixelSize: Style.fontNormal }
        TxTextField {
            id: password
            objectName: "wifiPassword"
            width: parent.width
            echoMode: TextInput.Password
            onSubmitted: wifi.test()
        }
        MessageText {
            objectName: "wifiStatusText"
            width: parent.width
            text: wifi.statusText
            error: wifi.statusIsError
            // The box's own words: shown as they are, never read as markup.
            textFormat: Text.PlainText
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            TxButton { objectName: "wifiTest"; outlined: true; text: qsTr("Test"); enabled: !wifi.testing; onClicked: wifi.test() }
            TxButton { objectName: "wifiFinish"; text: qsTr("Finish"); onClicked: wifi.finish() }
        }
    }
}
