import QtQuick 2.15
import "../../../utils"
import "../.."

// The box screens: the pair page for a user without a box, the status page for a paired one; pairing and
// the Wi-Fi set-up are pages of their own.
Rectangle {
    id: boxMain
    objectName: "boxMain"
    color: Style.white

    property bool dazavizavPaired: false
    property bool dazavizavOnline: false

    function showPage(file, properties) {
        page.setSource(file, properties || {})
    }
    function showStatus(big, small, closable) {
        showPage("Status.qml", { "bigText": big, "smallText": small || "", "closable": closable === true })
    }
    function showPairPage() {
        showPage("Pair.qml")
    }

    Component.onCompleted: {
        mainScreen.isDazaviZavActive = true
        if (dazavizavPaired)
            showStatus(dazavizavOnline ? qsTr("Dazavizav is online!") : qsTr("Dazavizav is offline"))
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
