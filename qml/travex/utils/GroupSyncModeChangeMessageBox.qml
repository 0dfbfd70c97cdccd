import QtQuick 2.15
import "."

// Switches a group's automatic download on or off after asking.
DialogBase {
    id: dialog
    objectName: "groupSyncModeChangeMessageBox"

    property var groupID: 0
    property string groupName: ""
    property bool syncEnabled: false

    boxWidth: 340
    boxHeight: Math.max(170, column.implicitHeight + 40 + 20 + Style.buttonHeight)

    function yes() {
        travex.changeGroupSyncMode(groupID, groupName, !syncEnabled)
        close()
    }

    Column {
        id: column
        width: parent.width
        spacing: 12

        DialogTitle {
            objectName: "groupSyncModeTitle"
            text: (dialog.syncEnabled ? qsTr("Disable") : qsTr("Enable")) + qsTr(" auto-download?")
        }
        Text {
            objectName: "groupSyncModeText"
            width: parent.width
            wrapMode: Text.Wrap
            // The group name is shown as it is, never read as markup.
            textFormat: Text.PlainText
            text: qsTr("Do you want to ") + (dialog.syncEnabled ? qsTr("disable") : qsTr("enable")) +
                  qsTr(" auto-downloading files in group ") + dialog.groupName + "?"
            color: Style.text
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
        }
    }

    DialogButtons {
        TxButton {
            objectName: "groupSyncModeNo"
            text: qsTr("No")
            outlined: true
            onClicked: dialog.close()
        }
        TxButton {
            objectName: "groupSyncModeYes"
            text: qsTr("Yes")
            onClicked: dialog.yes()
        }
    }
}
