import QtQuick 2.15
import "../../../utils"
import "../../../utils/TravexUtils.js" as TravexUtils
import "../.."

// The box screens: the pair page for a user without a box, the status page for a paired one; pairing and
// the Wi-Fi set-up are pages of their own.
Rectangle {
    id: boxMain
    objectName: "boxMain"
    color: Style.white

    property bool dazavizavPaired: false
    property bool dazavizavOnline: false
    // The paired box's device: its online state, not the one read when the screen opened, is shown.
    property var device: null
    readonly property bool online: device ? device.isOnline : dazavizavOnline
    // The status page names the box's state and follows it.
    property bool followsOnline: false
    onOnlineChanged: if (followsOnline) showOnlineStatus()

    function pairedBox() {
        for (var i = 0; i < travex.devicesModel.itemsCount(); ++i) {
            var d = travex.devicesModel.getAt(i)
            if (TravexUtils.isPairedBox(d, travex.Consts))
                return d
        }
        return null
    }
    function showOnlineStatus() {
        if (!device)
            device = pairedBox()
        showStatus(online ? qsTr("Dazavizav is online!") : qsTr("Dazavizav is offline"))
        followsOnline = true
    }

    function showPage(file, properties) {
        page.setSource(file, properties || {})
    }
    function showStatus(big, small, closable) {
        followsOnline = false
        showPage("Status.qml", { "bigText": big, "smallText": small || "", "closable": closable === true })
    }
    function showPairPage() {
        showPage("Pair.qml")
    }

    Component.onCompleted: {
        mainScreen.isDazaviZavActive = true
        if (dazavizavPaired)
            showOnlineStatus()
        else
            showPairPage()
    }
    Component.onDestruction: {
        mainScreen.isDazaviZavActive = false
        mainScreen.lockMenu(false)
        travex.tboxParinigFinished()
    }

    Icon {
        objectName: "boxClose"
        z: 10
        anchors { right: parent.right; top: parent.top; margins: 12 }
        glyph: "\u2715"
        pixelSize: 14
        color: Style.textSoft
        hoverFade: true
        tooltip: qsTr("Close")
        visible: !mainScreen.menuLocked && !(page.item && page.item.ownClose === true)
        onClicked: mainScreen.showFilesView()
    }
    Loader {
        id: page
        objectName: "boxPage"
        anchors.fill: parent
    }
}
