import QtQuick 2.15
import "../../utils"

// Log-in and registration side by side; switching slides them horizontally.
Item {
    id: forms
    objectName: "loginOrRegisterMain"

    property bool registerShown: false

    // A request went out: the start screen shows the splash until its answer.
    signal requestStarted()

    clip: true

    function showLogin() {
        registerShown = false
        login.focusFirst()
    }
    // The form has just been shown: the keyboard goes to the page in view.
    function focusStart() {
        if (registerShown)
            register.focusFirst()
        else
            login.focusStart()
    }
    function showRegister() {
        registerShown = true
        register.focusFirst()
    }

    Connections {
        target: travex.session
        function onSuccessRegister(msg) {
            register.clearFields()
            forms.showLogin()
            login.showMessage(msg, false)
        }
    }

    Row {
        id: pages
        x: forms.registerShown ? -forms.width : 0
        width: forms.width * 2
        height: forms.height

        Behavior on x {
            NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
        }

        Login {
            id: login
            width: forms.width
            height: forms.height
            enabled: !forms.registerShown
            onNewAccount: forms.showRegister()
            onRequestStarted: forms.requestStarted()
        }

        Register {
            id: register
            width: forms.width
            height: forms.height
            enabled: forms.registerShown
            onBack: forms.showLogin()
            onRequestStarted: forms.requestStarted()
        }
    }
}
