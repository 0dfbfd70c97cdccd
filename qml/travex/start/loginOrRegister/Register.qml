import QtQuick 2.15
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils

// Registration: names, e-mail, password and the terms, checked in order before the sign-up request.
FocusScope {
    id: register
    objectName: "registerForm"

    property bool inputsEnabled: true

    signal back()
    signal requestStarted()

    function focusFirst() { firstName.forceActiveFocus() }

    function clearFields() {
        firstName.clear()
        surname.clear()
        email.clear()
        password.clear()
        message.text = ""
    }

    function fail(field, text) {
        field.forceActiveFocus()
        message.text = text
    }

    function submit() {
        if (!inputsEnabled)
            return
        if (firstName.text.length === 0)
            return fail(firstName, qsTr("All fields are required."))
        if (surname.text.length === 0)
            return fail(surname, qsTr("All fields are required."))
        if (email.text.length === 0)
            return fail(email, qsTr("All fields are required."))
        if (!TravexUtils.isEmail(email.text))
            return fail(email, qsTr("Invalid email."))
        if (password.text.length < 8)
            return fail(password, qsTr("Password has to be at least 8 characters."))
        if (!terms.checked)
            return fail(terms, qsTr("You have to agree to our terms."))
        message.text = ""
        inputsEnabled = false
        requestStarted()
        travex.session.signUp(firstName.text, surname.text, email.text, password.text)
    }

    Connections {
        target: travex.session
        function onErrorRegister(msg) {
            register.inputsEnabled = true
            message.text = msg
        }
        function onSuccessRegister(msg) { register.inputsEnabled = true }
    }

    TxLink {
        objectName: "registerBackLink"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 16
        anchors.leftMargin: 20
        text: "\u2039 " + qsTr("Back")
        color: Style.white
        font.bold: true
        onClicked: register.back()
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 52
        width: 300
        spacing: 11

        Text {
            objectName: "registerTitle"
            width: parent.width
            text: qsTr("Create your Trav.ex account: ")
            color: Style.textOnBlue
            font.family: Style.fontFamily
            font.pixelSize: Style.fontMedium + 2
            wrapMode: Text.Wrap
            bottomPadding: 4
        }

        Row {
            width: parent.width
            spacing: 10

            TxTextField {
                id: firstName
                objectName: "registerFirstName"
                width: (parent.width - parent.spacing) / 2
                focus: true
                enabled: register.inputsEnabled
                placeholderText: qsTr("Firstname...")
                maximumLength: 100
                KeyNavigation.tab: surname
                onSubmitted: register.submit()
            }
            TxTextField {
                id: surname
                objectName: "registerSurname"
                width: (parent.width - parent.spacing) / 2
                enabled: register.inputsEnabled
                placeholderText: qsTr("Surname...")
                maximumLength: 100
                KeyNavigation.tab: email
                KeyNavigation.backtab: firstName
                onSubmitted: register.submit()
            }
        }

        TxTextField {
            id: email
            objectName: "registerEmail"
            width: parent.width
            enabled: register.inputsEnabled
            placeholderText: qsTr("Email...")
            maximumLength: 254
            KeyNavigation.tab: password
            KeyNavigation.backtab: surname
            onSubmitted: register.submit()
        }

        TxTextField {
            id: password
            objectName: "registerPassword"
            width: parent.width
            enabled: register.inputsEnabled
            placeholderText: qsTr("Password...")
            echoMode: TextInput.Password
            KeyNavigation.tab: terms
            KeyNavigation.backtab: email
            onSubmitted: register.submit()
        }

        Row {
            spacing: 0

            TxCheckBox {
                id: terms
                objectName: "registerTerms"
                enabled: register.inputsEnabled
                text: qsTr("I agree to Trav.ex ")
                textColor: Style.textOnBlue
                KeyNavigation.tab: createButton
                KeyNavigation.backtab: password
            }
            TxLink {
                objectName: "serviceTermsLink"
                anchors.verticalCenter: terms.verticalCenter
                text: qsTr("service terms")
                color: Style.white
                font.bold: true
                onClicked: TravexUtils.openAddress(TravexUtils.privacyPolicyUrl(), function (address) {
                    message.text = TravexUtils.notOpenedText(address)
                })
            }
        }

        MessageText {
            id: message
            objectName: "registerMessage"
            width: parent.width
            onBlue: true
            // The service's texts may carry addresses: they become links, anything else in them stays text.
            linkify: true
        }

        TxButton {
            id: createButton
            objectName: "createAccountButton"
            width: parent.width
            enabled: register.inputsEnabled
            text: qsTr("Create account")
            baseColor: Style.white
            textColor: Style.blue
            KeyNavigation.tab: firstName
            KeyNavigation.backtab: terms
            onClicked: register.submit()
        }
    }
}
