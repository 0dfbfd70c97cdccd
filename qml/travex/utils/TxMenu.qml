import QtQuick 2.15
import QtQuick.Window 2.15
import "."
import "TravexUtils.js" as TravexUtils

// A pop-up menu drawn by the screens themselves, above everything in the window. Entries are TxMenuItem
// children; popup() opens it at the pointer or at a point of an item, and a click elsewhere closes it.
Item {
    id: menu

    default property alias entries: column.data
    property int menuWidth: 190
    readonly property bool opened: layer.visible

    signal aboutToHide()

    // Opens at (x, y) of the item given (the menu's own parent item when none).
    function popup(item, px, py) {
        var win = menu.Window.window
        if (!win)
            return
        layer.parent = win.contentItem
        var source = item ? item : menu.parent
        var p = source ? source.mapToItem(layer.parent, px === undefined ? 0 : px, py === undefined ? source.height : py)
                       : Qt.point(0, 0)
        panel.x = Math.max(4, Math.min(p.x, layer.parent.width - panel.width - 4))
        panel.y = p.y + panel.height > layer.parent.height - 4 ? Math.max(4, p.y - panel.height) : p.y
        popupFocus.keep(win)
        layer.visible = true
        popupFocus.opened(panel)
    }

    readonly property PopupFocus popupFocus: PopupFocus { popup: menu }
    function close() {
        if (!layer.visible)
            return
        layer.visible = false
        popupFocus.closed(panel)
        aboutToHide()
    }
    Component.onDestruction: PopupState.closed(menu)

    Item {
        id: layer
        objectName: menu.objectName.length ? menu.objectName + "Layer" : "menuLayer"
        visible: false
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        z: 9000

        // Entries look up the tree for this, wherever the layer was moved to.
        function close() { menu.close() }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: menu.close()
            onWheel: menu.close()
        }

        Rectangle {
            id: panel
            objectName: menu.objectName.length ? menu.objectName + "Panel" : "menuPanel"
            width: menu.menuWidth
            height: column.implicitHeight + 8
            radius: 4
            color: Style.white
            border.color: Style.popupBorder
            border.width: 1

            Keys.onEscapePressed: menu.close()
            Keys.onPressed: {
                if (TravexUtils.forwardServiceKey(typeof travex !== "undefined" ? travex : null, event))
                    event.accepted = true
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
            }

            Column {
                id: column
                x: 0
                y: 4
                width: parent.width
            }
        }
    }
}
