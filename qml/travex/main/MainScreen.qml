import QtQuick 2.15
import "../utils"
import "toolbar"

// Stand-in for the main screen until the real one lands: the toolbar, an empty centre and the overlay
// loader for dialogs; the introduction on the first start; logging out.
Rectangle {
    id: mainScreen
    objectName: "mainScreen"

    property bool isFirstStart: false
    property real appScale: 1

    color: Style.panel

    function logout() {
        travex.session.logout()
    }

    ToolbarMain {
        id: toolbar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        appScale: mainScreen.appScale
        overlay: overlayLoader
        z: 5
        onLogoutRequested: mainScreen.logout()
    }

    Item {
        id: centre
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    Loader {
        id: overlayLoader
        objectName: "overlayLoader"
        anchors.fill: parent
        z: 20
        focus: true
    }

    Component.onCompleted: {
        if (isFirstStart)
            overlayLoader.setSource("../start/Onboarding.qml", { "blurSource": centre })
    }
}
