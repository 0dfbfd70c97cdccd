import QtQuick 2.15
import "Look.js" as Look

// The row menus of the panels: a list of entries shown next to the gear that opened it; a click on an
// entry runs its action, a click anywhere else closes it.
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
        visible = true
    }
    function close() {
        visible = false
        entries = []
    }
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
        radius: 3
        color: "white"
        border.color: Look.line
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
                    height: 30
                    color: entryArea.containsMouse ? Look.rowHover : "transparent"
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 14
                        text: modelData.text
                        color: modelData.danger ? Look.danger : Look.text
                        font.family: Look.font
                        font.pixelSize: 13
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: menu.trigger(modelData.text)
                    }
                }
            }
        }
    }
}
