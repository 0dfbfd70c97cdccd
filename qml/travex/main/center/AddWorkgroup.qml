import QtQuick 2.15
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils

// Creating a workgroup: the name must be letters and digits (blanks inside), at least three characters,
// and not one of the user's groups already.
DialogBase {
    id: addGroup
    objectName: "addWorkgroup"
    boxWidth: 340
    boxHeight: Math.max(190, column.implicitHeight + 2 * Style.padding + Style.spacingLarge + Style.buttonHeight)

    function accept() {
        var name = field.text
        if (name === "") {
            field.forceActiveFocus()
            return
        }
        if (!TravexUtils.isGroupName(name)) {
            message.text = qsTr("Illegal group name. Do not use special characters.")
            return
        }
        if (travex.qmlGroupExists(name)) {
            message.text = qsTr("The name <b>%1</b> is already taken. <br>Please choose a different name").arg(TravexUtils.escapeText(name))
            return
        }
        travex.qmlCreateGroup(name)
        close()
    }

    Column {
        id: column
        width: parent.width
        spacing: 16

        DialogTitle {
            text: qsTr("Create new group")
        }
        TxTextField {
            id: field
            objectName: "groupNameField"
            width: parent.width
            focus: true
            placeholderText: qsTr("Group name...")
            maximumLength: 50
            onSubmitted: addGroup.accept()
            onTextChanged: message.text = ""
            Component.onCompleted: forceActiveFocus()
        }
        MessageText {
            id: message
            objectName: "createGroupMessage"
            width: parent.width
        }
    }

    DialogButtons {
        TxButton {
            objectName: "createGroupCancel"
            text: qsTr("Cancel")
            outlined: true
            onClicked: addGroup.close()
        }
        TxButton {
            objectName: "createGroupAccept"
            text: qsTr("Accept")
            onClicked: addGroup.accept()
        }
    }
}
