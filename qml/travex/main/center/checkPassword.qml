import QtQuick 2.15
import "../Look.js" as Look
import ".."

// The password asked for again before a box is paired; the check is the service's, made while waiting.
DialogFrame {
    id: check
    objectName: "checkPassword"
    boxWidth: 340
    boxHeight: 230

    function enter() {
        var password = field.text
        if (password === "")
            return
        if (travex.session.checkPassword(travex.session.user_login(), password)) {
            message.color = Look.ok
            message.text = "Password OK!"
            travex.qmlOnDazaviZavLinkButton(password)
            mainScreen.closeOverlay()
        } else {
            // A service that could not be reached says nothing about the password.
            var failure = travex.session.lastRequestError()
            message.color = Look.danger
            message.text = failure !== "" ? failure : "Wrong password!"
        }
    }
    Component.onCompleted: field.forceActiveFocus()

    Text {
        x: 20
        y: 20
        text: "Enter Your Password "
        color: Look.text
        font.family: Look.font
        font.pixelSize: 16
        font.bold: true
    }
    Text {
        objectName: "passwordLogin"
        x: 20
        y: 50
        width: parent.width - 40
        elide: Text.ElideRight
        text: travex.session.user_login()
        textFormat: Text.PlainText
        color: Look.textMuted
        font.family: Look.font
        font.pixelSize: 13
    }
    InputField {
        id: field
        objectName: "passwordField"
        x: 20
        y: 78
        width: parent.width - 40
        placeholderText: "Password..."
        echoMode: TextInput.Password
        onReturnPressed: check.enter()
        onTextChanged: message.text = ""
    }
    Text {
        id: message
        objectName: "passwordMessage"
        x: 20
        y: 120
        width: parent.width - 40
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Look.danger
        font.family: Look.font
        font.pixelSize: 13
    }
    Row {
        anchors { right: parent.right; rightMargin: 20; bottom: parent.bottom; bottomMargin: 16 }
        spacing: 10
        SmallButton { objectName: "passwordCancel"; text: "Cancel"; color: Look.textMuted; height: 30; onClicked: mainScreen.closeOverlay() }
        SmallButton { objectName: "passwordEnter"; text: "Enter"; height: 30; onClicked: check.enter() }
    }
}
