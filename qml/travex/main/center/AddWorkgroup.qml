import QtQuick 2.15
import "../Look.js" as Look
import ".."
import "../../utils/TravexUtils.js" as TravexUtils

// Creating a workgroup: the name must be letters and digits (blanks inside), at least three characters,
// and not one of the user's groups already.
DialogFrame {
    id: addGroup
    objectName: "addWorkgroup"
    boxWidth: 340
    boxHeight: 200


    function accept() {
        var name = field.text
        if (name === "") {
            field.forceActiveFocus()
            return
        }
        if (!TravexUtils.isGroupName(name)) {
            message.text = "Illegal group name. Do not use special characters."
            return
        }
        if (travex.qmlGroupExists(name)) {
            message.text = "The name <b>" + TravexUtils.escapeText(name) + "</b> is already taken. <br>Please choose a different name"
            return
        }
        travex.qmlCreateGroup(name)
        mainScreen.closeOverlay()
    }
    Component.onCompleted: field.forceActiveFocus()

    Text {
        x: 20
        y: 20
        text: "Create new group"
        color: Look.text
        font.family: Look.font
        font.pixelSize: 16
        font.bold: true
    }
    InputField {
        id: field
        objectName: "groupNameField"
        x: 20
        y: 56
        width: parent.width - 40
        placeholderText: "Group name..."
        onReturnPressed: addGroup.accept()
        onTextChanged: message.text = ""
    }
    Text {
        id: message
        objectName: "createGroupMessage"
        x: 20
        y: 96
        width: parent.width - 40
        height: 36
        wrapMode: Text.Wrap
        textFormat: Text.StyledText
        color: Look.danger
        font.family: Look.font
        font.pixelSize: 12
    }
    Row {
        anchors { right: parent.right; rightMargin: 20; bottom: parent.bottom; bottomMargin: 16 }
        spacing: 10
        SmallButton {
            objectName: "createGroupCancel"
            text: "Cancel"
            color: Look.textMuted
            height: 30
            onClicked: mainScreen.closeOverlay()
        }
        SmallButton {
            objectName: "createGroupAccept"
            text: "Accept"
            height: 30
            onClicked: addGroup.accept()
        }
    }
}
