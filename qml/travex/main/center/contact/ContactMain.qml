import QtQuick 2.15
import "../../../utils"
import "../../../utils/TravexUtils.js" as TravexUtils
import "../.."

// The user's contacts, all or only those online, as a list or as tiles.
Rectangle {
    id: contactsScreen
    objectName: "contactMain"
    color: Style.white

    readonly property int allRole: 257
    readonly property int onlineRole: 258
    property int filterRole: allRole
    property bool gridMode: false

    function setFilter(role) {
        filterRole = role
        travex.contactFilterModel.setFilterContactRole(role)
    }
    function showAll() {
        setFilter(allRole)
    }
    function askRemove(contact) {
        var c = contact
        mainScreen.showMessageBox(qsTr("Are you sure to remove contact <b>%1</b> ?").arg(TravexUtils.escapeText(c.displayName.trim())), qsTr("Remove"),
                                  true, function () { travex.qmlRemoveContact(c.id) })
    }
    function selectRow(row) {
        listView.currentIndex = row
        gridView.currentIndex = row
        listView.positionViewAtIndex(row, ListView.Contain)
    }

    Component.onCompleted: {
        mainScreen.isContactActive = true
        setFilter(allRole)
    }
    Component.onDestruction: {
        mainScreen.isContactActive = false
        travex.contactFilterModel.setFilterContactRole(allRole)
        travex.contactFilterModel.clearFilter()
    }
    Connections {
        target: mainScreen
        function onSelectContact(index) { contactsScreen.selectRow(index) }
    }

    Text {
        id: title
        objectName: "contactsTitle"
        anchors { left: parent.left; leftMargin: 24; top: parent.top; topMargin: 22 }
        text: qsTr("My Contacts") + " (" + travex.contactModel.count + ")"
        color: Style.text
        font.family: Style.fontFamily
        font.pixelSize: Style.fontHeading
    }
    Row {
        id: filters
        anchors { left: parent.left; leftMargin: 24; top: title.bottom; topMargin: 14 }
        spacing: 18
        Repeater {
            model: [{ "key": "All Contacts", "text": qsTr("All Contacts"), "role": 257 }, { "key": "Online", "text": qsTr("Online"), "role": 258 }]
            delegate: Text {
                objectName: "filter_" + modelData.key
                text: modelData.text
                color: contactsScreen.filterRole === modelData.role ? Style.blueDark : Style.textSoft
                font.family: Style.fontFamily
                font.pixelSize: Style.fontNormal
                font.bold: contactsScreen.filterRole === modelData.role
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: contactsScreen.setFilter(modelData.role) }
            }
        }
    }
    Row {
        anchors { right: parent.right; rightMargin: 20; verticalCenter: filters.verticalCenter }
        spacing: 4
        Icon { objectName: "listMode"; glyph: "\u2630"; pixelSize: 15; color: contactsScreen.gridMode ? Style.textSoft : Style.blue
               onClicked: contactsScreen.gridMode = false }
        Icon { objectName: "gridMode"; glyph: "\u25A6"; pixelSize: 15; color: contactsScreen.gridMode ? Style.blue : Style.textSoft
               onClicked: contactsScreen.gridMode = true }
    }
    Rectangle { id: rule; anchors { left: parent.left; right: parent.right; top: filters.bottom; topMargin: 12 } height: 1; color: Style.line }

    ListView {
        id: listView
        objectName: "contactsList"
        visible: !contactsScreen.gridMode
        anchors { left: parent.left; right: parent.right; top: rule.bottom; bottom: parent.bottom }
        clip: true
        model: travex.contactFilterModel
        currentIndex: -1
        delegate: Rectangle {
            id: row
            readonly property var contact: model.object
            objectName: "contactRow_" + (contact ? contact.displayName.trim() : "")
            width: listView.width
            height: 52
            color: ListView.isCurrentItem ? Style.selection : (area.containsMouse ? Style.lightBlue : Style.white)
            MouseArea {
                id: area
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: {
                    listView.currentIndex = index
                    if (mouse.button === Qt.RightButton)
                        mainScreen.openMenu(removeMark, [{ "text": qsTr("Remove Contact"), "danger": true,
                                                           "action": function () { contactsScreen.askRemove(row.contact) } }])
                }
            }
            Avatar {
                id: face
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                size: 36
                link: row.contact ? row.contact.avatar : ""
            }
            Rectangle {
                x: face.x + 27; y: face.y + 27; width: 10; height: 10; radius: 5; border.color: Style.white
                color: row.contact && row.contact.isOnline ? Style.online : Style.offline
            }
            Text {
                anchors { left: face.right; leftMargin: 14; right: removeMark.left; verticalCenter: parent.verticalCenter }
                text: row.contact ? row.contact.displayName.trim() : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Style.text
                font.family: Style.fontFamily
                font.pixelSize: Style.fontNormal + 1
            }
            Icon {
                id: removeMark
                objectName: "removeContact"
                anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
                visible: area.containsMouse || hovered
                glyph: "\u2715"
                color: Style.red
                pixelSize: 14
                tooltip: qsTr("Remove Contact")
                onClicked: contactsScreen.askRemove(row.contact)
            }
            Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 24 } height: 1; color: Style.line }
        }
    }
    GridView {
        id: gridView
        objectName: "contactsGrid"
        visible: contactsScreen.gridMode
        anchors { fill: listView; margins: 16 }
        clip: true
        cellWidth: 130
        cellHeight: 140
        model: travex.contactFilterModel
        currentIndex: -1
        delegate: Item {
            readonly property var contact: model.object
            width: gridView.cellWidth
            height: gridView.cellHeight
            Rectangle {
                anchors.fill: parent
                anchors.margins: 6
                radius: 4
                color: GridView.isCurrentItem ? Style.selection : Style.panel
            }
            Avatar {
                id: tileFace
                anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 16 }
                size: 72
                link: contact ? contact.avatar : ""
            }
            Rectangle {
                x: tileFace.x + 56; y: tileFace.y + 56; width: 14; height: 14; radius: 7; border.color: Style.white; border.width: 2
                color: contact && contact.isOnline ? Style.online : Style.offline
            }
            Text {
                anchors { left: parent.left; right: parent.right; top: tileFace.bottom; topMargin: 10; margins: 10 }
                horizontalAlignment: Text.AlignHCenter
                text: contact ? contact.displayName.trim() : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Style.text
                font.family: Style.fontFamily
                font.pixelSize: Style.fontLabel
            }
            MouseArea { anchors.fill: parent; onClicked: gridView.currentIndex = index }
        }
    }
}
