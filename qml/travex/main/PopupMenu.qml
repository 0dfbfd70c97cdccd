import QtQuick 2.15
import QtQuick.Window 2.15
import "../utils"

// The row menus of the panels: a list of entries shown next to the gear that opened it; a click on an
// entry runs its action, a click anywhere else or Escape closes it.
Item {
    id: menu
    objectName: "popupMenu"
    anchors.fill: parent
    visible: false
    z: 900
    property var entries: []

    function open(anchorItem, list) {
        var visibleEntries = []
        for (var i = 0; i < list.length; ++i)
            if (list[i].visible === undefined || list[i].visible)
                visibleEntries.push(list[i])
        entries = visibleEntries
        var p = anchorItem.mapToItem(menu, 0, anchorItem.height)
        box.x = Math.min(p.x, menu.width - box.width - 4)
        box.y = Math.min(p.y, menu.height - box.height - 4)
        popupFocus.keep(menu.Window.window)
        visible = true
        popupFocus.opened(menu)
    }
    readonly property PopupFocus popupFocus: PopupFocus { popup: menu }
    function close() {
        if (!visible)
            return
        visible = false
        entries = []
        popupFocus.closed(menu)
    }
    Keys.onEscapePressed: close()
    Component.onDestruction: PopupState.closed(menu)
    // Runs the entry with this text, as a click on it would.
    function trigger(text) {
        for (var i = 0; i < entries.length; ++i) {
            if (entries[i].text === text) {
                var action = entries[i].action
                close()
                action()
                return true
            }
        }
        return false
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: menu.close()
    }
    Rectangle {
        id: box
        width: 190
        height: column.height + 8
        // Drawn as the toolbar's menus are (TxMenu).
        radius: Style.radius
        color: Style.white
        border.color: Style.popupBorder
        border.width: 1
        Column {
            id: column
            x: 0
            y: 4
            width: parent.width
            Repeater {
                model: menu.entries
                delegate: Rectangle {
                    objectName: "menuEntry_" + modelData.text
                    width: column.width
                    height: 32
                    color: entryArea.containsMouse ? Style.lightBlue : "transparent"
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 14
                        width: parent.width - 28
                        elide: Text.ElideRight
                        text: modelData.text
                        color: modelData.danger ? Style.red : Style.text
                        font.family: Style.fontFamily
                        font.pixelSize: Style.fontNormal
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: menu.trigger(modelData.text)
                    }
                }
            }
        }
    }
}
