import QtQuick 2.15
import "../utils"

// First start, step one: the name of this device.
Rectangle {
    id: step
    objectName: "createDeviceName"

    // A workgroup is already published from this installation: this is the only step.
    property bool set_group: false

    signal openWorkgroupStep()
    signal openMain(bool firstStart)

    color: Style.white

    function next() {
        if (!nextButton.enabled)
            return
        var name = nameField.text.trim()
        if (name.length === 0) {
            nameField.forceActiveFocus()
            return
        }
        nextButton.enabled = false
        travex.qmlSetActiveDeviceName(name)
        if (set_group)
            openMain(true)
        else
            openWorkgroupStep()
    }

    StartHeader {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
    }

    StartBackground {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            width: 300
            spacing: 16

            Text {
                objectName: "deviceStepTitle"
                width: parent.width
                text: qsTr("STEP 1/") + (step.set_group ? "1" : "2") + qsTr(": NAME YOUR DEVICE")
                color: Style.textOnBlue
                opacity: 0.8
                font.family: Style.fontFamily
                font.pixelSize: Style.fontSmall
                font.bold: true
                font.letterSpacing: 1
            }
            Text {
                width: parent.width
                text: qsTr("Welcome to Trav.ex")
                color: Style.textOnBlue
                font.family: Style.fontFamily
                font.pixelSize: Style.fontTitle
                font.bold: true
            }
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "../images/computer.svg"
                sourceSize.width: 84
                sourceSize.height: 84
            }
            Text {
                width: parent.width
                text: qsTr("Choose a name for your device:")
                color: Style.textOnBlue
                font.family: Style.fontFamily
                font.pixelSize: Style.fontNormal
            }
            TxTextField {
                id: nameField
                objectName: "deviceNameField"
                width: parent.width
                focus: true
                maximumLength: 50
                placeholderText: qsTr("Enter device name")
                Component.onCompleted: {
                    text = travex.session.user_system_name()
                    forceActiveFocus()
                    selectAll()
                }
                KeyNavigation.tab: nextButton
                onSubmitted: step.next()
            }
            TxButton {
                id: nextButton
                objectName: "deviceNameNext"
                width: parent.width
                text: qsTr("Next")
                baseColor: Style.white
                textColor: Style.blue
                KeyNavigation.tab: nameField
                onClicked: step.next()
            }
            Text {
                objectName: "deviceNameHint"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("This name will help you localize your device,\n     for example My computer at the office.")
                color: Style.textOnBlue
                opacity: 0.85
                font.family: Style.fontFamily
                font.pixelSize: Style.fontSmall
            }
        }
    }
}
