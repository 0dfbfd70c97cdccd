import QtQuick 2.15
import "../utils"
import "loginOrRegister" as Forms

// The start screen: the header with the logo, and below it the splash while a session is being restored or
// a request runs, the update notice when a newer client is announced, otherwise log-in and registration.
Rectangle {
    id: startMain
    objectName: "startMain"

    color: Style.white

    // A log-in or registration request runs.
    property bool busy: false
    // The restore of a remembered session has answered with an error: the form comes back.
    property bool restoreFailed: false
    property bool updateAvailable: false
    property string updateLink: ""

    readonly property bool splashShown: !updateAvailable && (busy || (travex.session.rememberMe && !restoreFailed))

    Connections {
        target: travex.session
        function onNewVersionAvailable(msg) {
            startMain.updateLink = msg
            startMain.updateAvailable = true
            startMain.busy = false
        }
        function onErrorLogin(msg) {
            startMain.restoreFailed = true
            startMain.busy = false
        }
        function onErrorRegister(msg) { startMain.busy = false }
        function onSuccessRegister(msg) { startMain.busy = false }
    }

    StartHeader {
        id: header
        objectName: "startHeader"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
    }

    Item {
        id: lower
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        StartBackground { anchors.fill: parent }

        Forms.Main {
            id: forms
            objectName: "loginOrRegister"
            anchors.fill: parent
            visible: !startMain.splashShown && !startMain.updateAvailable
            onRequestStarted: startMain.busy = true
            onVisibleChanged: if (visible) focusStart()
            Component.onCompleted: if (visible) focusStart()
        }

        Splash {
            id: splash
            objectName: "splash"
            anchors.fill: parent
            visible: startMain.splashShown
            running: visible
        }

        Loader {
            id: updateLoader
            objectName: "updateLoader"
            anchors.fill: parent
            active: startMain.updateAvailable
            sourceComponent: Update { link: startMain.updateLink }
        }
    }
}
