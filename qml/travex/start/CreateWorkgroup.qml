import QtQuick 2.15
import "../utils"
import "../utils/TravexUtils.js" as TravexUtils

// First start, step two: the first workgroup, under the same name rules as every other new group.
Rectangle {
    id: step
    objectName: "createWorkgroup"

    signal openMain(bool firstStart)

    color: Style.white

    function create() {
        if (!okButton.enabled)
            return
        var name = nameField.text
        if (name.length === 0) {
            nameField.forceActiveFocus()
            return
        }
        if (!TravexUtils.isGroupName(name)) {
            message.text = qsTr("Illegal group name. Do not use special characters.")
            nameField.forceActiveFocus()
            return
        }
        if (travex.qmlGroupExists(name)) {
            message.text = qsTr("The name <b>%1</b> is already taken. <br>Please choose a different name").arg(TravexUtils.escapeText(name))
            nameField.forceActiveFocus()
            return
        }
        message.text = ""
        okButton.enabled = false
        travex.qmlCreateGroup(name)
        openMain(true)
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
            y: 34
            width: 300
            spacing: 14

            Text {
                objectName: "workgroupStepTitle"
                width: parent.width
                text: qsTr("STEP 2/2: CREATE FIRST WORKGROUP")
                color: Style.textOnBlue
                opacity: 0.8
                font.family: Style.fontFamily
                font.pixelSize: Style.fontSmall
                font.bold: true
                font.letterSpacing: 1
            }
            Text {
                width: parent.width
                text: qsTr("Create Workgroup")
                color: Style.textOnBlue
                font.family: Style.fontFamily
                font.pixelSize: Style.fontTitle
                font.bold: true
            }
            Text {
                width: parent.width
                text: qsTr("Enter a name of your first workgroup\n      where you'll store your files in:")
                color: Style.textOnBlue
                font.family: Style.fontFamily
                font.pixelSize: Style.fontNormal
            }
            TxTextField {
                id: nameField
                objectName: "workgroupNameField"
                width: parent.width
                focus: true
                maximumLength: 50
                placeholderText: qsTr("Group name...")
                Component.onCompleted: {
                    text = travex.session.user_system_name()
                    forceActiveFocus()
                    selectAll()
                }
                KeyNavigation.tab: okButton
                onSubmitted: step.create()
            }
            MessageText {
                id: message
                objectName: "workgroupMessage"
                width: parent.width
                onBlue: true
            }
            TxButton {
                id: okButton
                objectName: "workgroupCreateButton"
                width: parent.width
                text: qsTr("OK, let's get started!")
                baseColor: Style.white
                textColor: Style.blue
                KeyNavigation.tab: nameField
                onClicked: step.create()
            }
            Text {
                objectName: "workgroupFootnote"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("             Please pick the name carefully\nsince you won't be able to change this later.")
                color: Style.textOnBlue
                opacity: 0.85
                font.family: Style.fontFamily
                font.pixelSize: Style.fontSmall
            }
        }
    }
}
