import QtQuick 2.15
import "."
import "TravexUtils.js" as TravexUtils

// Tells once what sharing means while the device is offline; "Don't show again" keeps it away.
DialogBase {
    id: dialog
    objectName: "sharingFilesMessageBox"

    boxWidth: 380
    boxHeight: Math.max(230, column.implicitHeight + 40 + 20 + Style.buttonHeight)

    function ok() {
        if (dontShow.checked)
            travex.setSettingsValue("showSharingFilesMessageBox", false)
        close()
    }

    Keys.onReturnPressed: ok()
    Keys.onEnterPressed: ok()

    Column {
        id: column
        width: parent.width
        spacing: 12

        DialogTitle {
            objectName: "sharingFilesTitle"
            text: qsTr("Important: Sharing files")
        }
        DialogText {
            objectName: "sharingFilesText"
            text: qsTr("Shared files will be visible to your group members when your device is online. If you wish to share your files when you are offline, buy Dazavizav at:")
        }
        TxLink {
            objectName: "sharingFilesLink"
            text: TravexUtils.orderUrl()
            onClicked: mainScreen.openAddress(TravexUtils.orderUrl())
        }
        TxCheckBox {
            id: dontShow
            objectName: "sharingFilesDontShow"
            text: qsTr("Don't show again")
        }
    }

    DialogButtons {
        TxButton {
            objectName: "sharingFilesOk"
            text: qsTr("OK")
            onClicked: dialog.ok()
        }
    }
}
