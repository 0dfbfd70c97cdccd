import QtQuick 2.15
import "."

// A notice with a title and "OK"; OK or Return closes it.
DialogBase {
    id: dialog
    objectName: "messageBoxOk"

    property string title: ""
    property string msg: ""

    boxWidth: 340
    boxHeight: Math.max(150, column.implicitHeight + 40 + 20 + Style.buttonHeight)

    Keys.onReturnPressed: close()
    Keys.onEnterPressed: close()

    Column {
        id: column
        width: parent.width
        spacing: 12

        DialogTitle {
            objectName: "messageBoxOkTitle"
            text: dialog.title
            textFormat: Text.PlainText
            visible: text.length > 0
        }
        DialogText {
            objectName: "messageBoxOkText"
            text: dialog.msg
        }
    }

    DialogButtons {
        TxButton {
            objectName: "messageBoxOkButton"
            text: qsTr("OK")
            onClicked: dialog.close()
        }
    }
}
