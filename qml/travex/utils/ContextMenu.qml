import QtQuick 2.15
import "."

// The menu of a workgroup row: bookmark it, the row's own second entry, and delete or leave the group.
TxMenu {
    id: contextMenu
    objectName: "groupContextMenu"

    // The group of the row.
    property var group: null
    // The second entry: its text and whether it shows ("Edit Name" unless the row says otherwise).
    property string editText: qsTr("Edit Name")
    property bool editVisible: true
    property bool bookmarkVisible: true
    // The row's actions.
    property var editFunc: null
    property var deleteFunc: null

    menuWidth: 200

    TxMenuItem {
        objectName: "menuAddToBookmarks"
        text: qsTr("Add to Bookmarks")
        visible: contextMenu.bookmarkVisible
        onTriggered: {
            if (contextMenu.group)
                travex.groupModel.addToFavorites(contextMenu.group)
        }
    }
    TxMenuItem {
        objectName: "menuEdit"
        text: contextMenu.editText
        visible: contextMenu.editVisible
        onTriggered: {
            if (typeof contextMenu.editFunc === "function")
                contextMenu.editFunc()
        }
    }
    TxMenuItem {
        objectName: "menuDeleteGroup"
        text: contextMenu.group && contextMenu.group.isMyGroup ? qsTr("Delete Group") : qsTr("Leave Group")
        textColor: Style.red
        onTriggered: {
            if (typeof contextMenu.deleteFunc === "function")
                contextMenu.deleteFunc()
        }
    }
}
