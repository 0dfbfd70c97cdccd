import QtQuick 2.15
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils

// Log-in: e-mail and password, remember me, the password-reset page, and the log-in request.
FocusScope {
    id: login
    objectName: "loginForm"

    property bool inputsEnabled: true

    signal newAccount()
    signal requestStarted()

    function focusFirst() { email.forceActiveFocus() }
    // Where typing goes when the form shows: the password once the login is filled in (remembered), else
    // the e-mail.
    function focusStart() {
        if (email.text.length > 0)
            password.forceActiveFocus()
        else
            email.forceActiveFocus()
    }

    function showMessage(text, isError) {
        message.error = isError
        message.text = text
    }

    function submit() {
        if (!inputsEnabled)
            return
        if (!TravexUtils.isLoginEmail(email.text)) {
            email.forceActiveFocus()
            showMessage(qsTr("Invalid login!"), true)
            return
        }
        if (password.text.length === 0) {
            password.forceActiveFocus()
            showMessage("", true)
            return
        }
        showMessage("", true)
        inputsEnabled = false
        requestStarted()
        travex.session.login(email.text, password.text, remember.checked)
    }

    // A log-out the service did not answer is told on the form it leads back to.
    Component.onCompleted: {
        var failure = travex.session.lastRequestError()
        if (failure !== "")
            showMessage(failure, true)
    }

    Connections {
        target: travex.session
        function onErrorLogin(msg) {
            login.inputsEnabled = true
            login.showMessage(msg, true)
            password.forceActiveFocus()
        }
    }

    TxLink {
        id: newAccountLink
        objectName: "newAccountLink"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 16
        anchors.rightMargin: 20
        text: qsTr("New account")
        color: Style.white
        font.bold: true
        onClicked: login.newAccount()
    }

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        y: 62
        width: 300
        spacing: 14

        Text {
            objectName: "loginTitle"
            width: parent.width
            text: qsTr("Login to your Trav.ex account:")
            color: Style.textOnBlue
            font.family: Style.fontFamily
            font.pixelSize: Style.fontMedium + 2
            wrapMode: Text.Wrap
            bottomPadding: 6
        }

        TxTextField {
            id: email
            objectName: "loginEmail"
            width: parent.width
            focus: true
            enabled: login.inputsEnabled
            placeholderText: travex.session.rememberMe ? "" : qsTr("Email...")
            Component.onCompleted: {
                if (travex.session.rememberMe)
                    text = travex.session.user_login()
            }
            validator: RegExpValidator { regExp: /^[a-zA-Z0-9._\-\+]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,6}$/ }
            KeyNavigation.tab: password
            onSubmitted: login.submit()
        }

        TxTextField {
            id: password
            objectName: "loginPassword"
            width: parent.width
            enabled: login.inputsEnabled
            placeholderText: qsTr("Password...")
            echoMode: TextInput.Password
            KeyNavigation.tab: remember
            KeyNavigation.backtab: email
            onSubmitted: login.submit()
        }

        Item {
            width: parent.width
            height: 24

            TxCheckBox {
                id: remember
                objectName: "loginRememberMe"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                enabled: login.inputsEnabled
                text: qsTr("Remember me")
                textColor: Style.textOnBlue
                checked: travex.session.rememberMe
                KeyNavigation.tab: loginButton
                KeyNavigation.backtab: password
            }

            TxLink {
                objectName: "forgotPasswordLink"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Forgot password?")
                color: Style.textOnBlue
                onClicked: TravexUtils.openAddress(TravexUtils.passwordResetUrl(email.text), function (address) {
                    login.showMessage(TravexUtils.notOpenedText(address), true)
                })
            }
        }

        MessageText {
            id: message
            objectName: "loginMessage"
            width: parent.width
            onBlue: true
            // The service's texts may carry addresses: they become links, anything else in them stays text.
            linkify: true
        }

        TxButton {
            id: loginButton
            objectName: "loginButton"
            width: parent.width
            enabled: login.inputsEnabled
            text: qsTr("Login")
            baseColor: Style.white
            textColor: Style.blue
            KeyNavigation.tab: email
            KeyNavigation.backtab: remember
            onClicked: login.submit()
        }
    }
}
