import QtQuick 2.15
import "."

// A title, one field and an accept button. Accept or Return with a text hands it to acceptFunc, and the
// dialog closes only when acceptFunc says the text was taken, so a wrong text can be corrected in place.
DialogBase {
    id: dialog
    objectName: "addMessageView"

    property string msg: ""
    property string fieldText: ""
    property alias text: field.text
    property string btnText: qsTr("Accept")
    property var validator: null
    property var acceptFunc: null

    boxWidth: 320
    boxHeight: 190

    function accept() {
        if (field.text.length === 0) {
            field.forceActiveFocus()
            return
        }
        if (typeof acceptFunc === "function" && acceptFunc(field.text) === true)
            close()
        else
            field.forceActiveFocus()
    }

    Column {
        width: parent.width
        spacing: 16

        DialogTitle {
            objectName: "addMessageViewTitle"
            text: dialog.msg
            textFormat: Text.PlainText
        }
        TxTextField {
            id: field
            objectName: "addMessageViewField"
            width: parent.width
            focus: true
            placeholderText: dialog.fieldText
            validator: dialog.validator
            maximumLength: 254
            onSubmitted: dialog.accept()
            Component.onCompleted: forceActiveFocus()
        }
    }

    DialogButtons {
        TxButton {
            objectName: "addMessageViewCancel"
            text: qsTr("Cancel")
            outlined: true
            onClicked: dialog.close()
        }
        TxButton {
            objectName: "addMessageViewAccept"
            text: dialog.btnText
            onClicked: dialog.accept()
        }
    }
}
