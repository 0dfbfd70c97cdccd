import QtQuick 2.15
import "."

// A question with "Cancel" and an accept button; the accept button runs acceptFunc and closes. An action
// that removes something is destructive: its button is red and names what it does ("Remove", "Delete").
DialogBase {
    id: dialog
    objectName: "messageBox"

    property string msg: ""
    property string acceptBtnText: qsTr("Accept")
    property bool destructive: false
    property color acceptBtnColor: destructive ? Style.red : Style.blue
    property var acceptFunc: null

    boxWidth: 360
    boxHeight: Math.max(150, body.implicitHeight + 40 + 20 + Style.buttonHeight)

    function accept() {
        var run = acceptFunc
        close()
        if (typeof run === "function")
            run()
    }

    Keys.onReturnPressed: accept()
    Keys.onEnterPressed: accept()

    DialogText {
        id: body
        objectName: "messageBoxText"
        text: dialog.msg
    }

    DialogButtons {
        TxButton {
            objectName: "messageBoxCancel"
            text: qsTr("Cancel")
            outlined: true
            onClicked: dialog.close()
        }
        TxButton {
            objectName: "messageBoxAccept"
            text: dialog.acceptBtnText
            destructive: dialog.destructive
            baseColor: dialog.acceptBtnColor
            onClicked: dialog.accept()
        }
    }
}
