import QtQuick 2.15
import "."

// Asks before files are added to a group; "Don't ask me again" turns the question off for good.
DialogBase {
    id: dialog
    objectName: "checkAddFileToGroup"

    property string title: ""
    property string msg: ""
    property var acceptFunc: null

    boxWidth: 320
    boxHeight: Math.max(220, column.implicitHeight + 40 + 20 + Style.buttonHeight)

    function add() {
        travex.session.setAskForPopup(!dontAsk.checked)
        var run = acceptFunc
        close()
        if (typeof run === "function")
            run()
    }

    Keys.onReturnPressed: add()
    Keys.onEnterPressed: add()

    Column {
        id: column
        width: parent.width
        spacing: 12

        DialogText {
            objectName: "checkAddFileTitle"
            text: dialog.title
            font.bold: true
            font.pixelSize: Style.fontMedium
        }
        DialogText {
            objectName: "checkAddFileText"
            text: dialog.msg
            color: Style.textSoft
        }
        TxCheckBox {
            id: dontAsk
            objectName: "checkAddFileDontAsk"
            text: qsTr("Don't ask me again")
        }
    }

    DialogButtons {
        TxButton {
            objectName: "checkAddFileCancel"
            text: qsTr("Cancel")
            outlined: true
            onClicked: dialog.close()
        }
        TxButton {
            objectName: "checkAddFileAdd"
            text: qsTr("Add")
            onClicked: dialog.add()
        }
    }
}
