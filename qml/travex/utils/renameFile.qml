import QtQuick 2.15
import "."

// A new name for a file: "Rename" or Return hands a non-empty name to acceptFunc; the dialog closes either way.
DialogBase {
    id: dialog
    objectName: "renameFile"

    property string msg: ""
    property string fileName: ""
    property var acceptFunc: null

    boxWidth: 340
    boxHeight: 190

    function rename() {
        var name = field.text
        var run = acceptFunc
        close()
        if (name.length > 0 && typeof run === "function")
            run(name)
    }

    Column {
        width: parent.width
        spacing: 16

        DialogTitle {
            objectName: "renameFileTitle"
            text: dialog.msg
            textFormat: Text.PlainText
        }
        TxTextField {
            id: field
            objectName: "renameFileField"
            width: parent.width
            focus: true
            text: dialog.fileName
            maximumLength: 255
            onSubmitted: dialog.rename()
            Component.onCompleted: {
                forceActiveFocus()
                selectAll()
            }
        }
    }

    DialogButtons {
        TxButton {
            objectName: "renameFileCancel"
            text: qsTr("Cancel")
            outlined: true
            onClicked: dialog.close()
        }
        TxButton {
            objectName: "renameFileRename"
            text: qsTr("Rename")
            onClicked: dialog.rename()
        }
    }
}
