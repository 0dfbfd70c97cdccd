import QtQuick 2.15
import "../../utils"

// The password asked for again before a box is paired; the check is the service's, made while waiting.
DialogBase {
    id: check
    objectName: "checkPassword"
    boxWidth: 340
    boxHeight: Math.max(210, column.implicitHeight + 2 * Style.padding + Style.spacingLarge + Style.buttonHeight)

    function enter() {
        var password = field.text
        if (password === "")
            return
        if (travex.session.checkPassword(travex.session.user_login(), password)) {
            message.error = false
            message.text = qsTr("Password OK!")
            travex.qmlOnDazaviZavLinkButton(password)
            close()
        } else {
            // A service that could not be reached says nothing about the password.
            var failure = travex.session.lastRequestError()
            message.error = true
            message.text = failure !== "" ? failure : qsTr("Wrong password!")
        }
    }

    Column {
        id: column
        width: parent.width
        spacing: 12

        DialogTitle {
            text: qsTr("Enter Your Password ")
        }
        Text {
            objectName: "passwordLogin"
            width: parent.width
            elide: Text.ElideRight
            text: travex.session.user_login()
            textFormat: Text.PlainText
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
        }
        TxTextField {
            id: field
            objectName: "passwordField"
            width: parent.width
            focus: true
            placeholderText: qsTr("Password...")
            echoMode: TextInput.Password
            onSubmitted: check.enter()
            onTextChanged: message.text = ""
            Component.onCompleted: forceActiveFocus()
        }
        MessageText {
            id: message
            objectName: "passwordMessage"
            width: parent.width
            textFormat: Text.PlainText
        }
    }

    DialogButtons {
        TxButton {
            objectName: "passwordCancel"
            text: qsTr("Cancel")
            outlined: true
            onClicked: check.close()
        }
        TxButton {
            objectName: "passwordEnter"
            text: qsTr("Enter")
            onClicked: check.enter()
        }
    }
}
