import QtQuick 2.15
import "utils"

// The root of every screen: the start screens at 400 x 540, the first-start steps, then the main screen at
// 1100 x 650; logging out comes back to the start screens.
Rectangle {
    id: startupRoot
    objectName: "startupRoot"

    width: 400
    height: 540
    color: Style.white

    // Which screen the loader shows: "start", "deviceName", "workgroup" or "main".
    property string screen: ""

    FontLoader { id: regularFont; source: "fonts/DejaVuSans.ttf" }
    FontLoader { id: boldFont; source: "fonts/DejaVuSans-Bold.ttf" }

    Loader {
        id: pageLoader
        objectName: "pageLoader"
        anchors.fill: parent
        focus: true
    }

    Connections {
        target: pageLoader.item
        ignoreUnknownSignals: true
        function onOpenWorkgroupStep() { startupRoot.showWorkgroupStep() }
        function onOpenMain(firstStart) { startupRoot.showMain(firstStart) }
    }

    Connections {
        target: travex
        function onSystemInitReady() {
            if (travex.session.isFirstStart()) {
                startupRoot.useStartSize()
                startupRoot.screen = "deviceName"
                pageLoader.setSource("start/CreateDeviceName.qml", { "set_group": travex.session.isOtherGroup() })
                myResizer.show()
            } else {
                startupRoot.showMain(false)
            }
        }
    }

    // Whoever logs out (the toolbar's menu, an expired session), the start screens come back; deferred, so
    // the screen that asked is not destroyed inside its own handler.
    Connections {
        target: travex.session
        function onLogoutSignal() { Qt.callLater(startupRoot.showStart) }
    }

    // The start screens' size, and their minimum back from the main screen's larger one (the window would
    // not go below that).
    function useStartSize() {
        myResizer.setMinimumWidth(400)
        myResizer.setMinimumHeight(540)
        myResizer.resize(400, 540)
    }

    function showStart() {
        if (screen === "start")
            return
        useStartSize()
        screen = "start"
        pageLoader.setSource("start/Main.qml")
        myResizer.show()
    }

    function showWorkgroupStep() {
        screen = "workgroup"
        pageLoader.setSource("start/CreateWorkgroup.qml")
    }

    function showMain(firstStart) {
        screen = "main"
        pageLoader.setSource("main/MainScreen.qml", { "isFirstStart": firstStart })
        myResizer.resize(1100, 650)
        myResizer.show()
    }

    Component.onCompleted: showStart()
}
