import QtQuick 2.15
import "../../utils"
import ".."

// One row of a left-panel list: a picture, the name, an optional badge and a gear that opens the row menu.
Rectangle {
    id: row
    property bool current: false
    property string name: ""
    property bool bold: false
    property alias picture: pictureSlot.children
    property string badgeText: ""
    property bool hasMenu: true
    signal clicked()
    signal menuRequested(Item anchorItem)

    width: parent ? parent.width : 200
    height: 36
    color: current ? Style.selection : (area.containsMouse ? Style.lightBlue : "transparent")

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: {
            if (mouse.button === Qt.RightButton) {
                if (row.hasMenu)
                    row.menuRequested(gear)
            } else {
                row.clicked()
            }
        }
    }
    Item {
        id: pictureSlot
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        width: 24
        height: 24
    }
    Text {
        id: label
        anchors { left: pictureSlot.right; leftMargin: 10; right: badge.visible ? badge.left : gear.left
                  rightMargin: 6; verticalCenter: parent.verticalCenter }
        text: row.name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Style.text
        font.family: Style.fontFamily
        font.pixelSize: Style.fontNormal
        font.bold: row.bold
    }
    Rectangle {
        id: badge
        objectName: "badge"
        visible: row.badgeText !== ""
        anchors { right: gear.left; rightMargin: 4; verticalCenter: parent.verticalCenter }
        width: Math.max(18, badgeLabel.implicitWidth + 8)
        height: 18
        radius: 9
        color: Style.red
        Text {
            id: badgeLabel
            anchors.centerIn: parent
            text: row.badgeText
            color: Style.white
            font.family: Style.fontFamily
            font.pixelSize: 10
            font.bold: true
        }
    }
    Icon {
        id: gear
        objectName: "gear"
        visible: row.hasMenu && (area.containsMouse || hovered || row.current)
        anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
        glyph: "\u2699"
        pixelSize: 14
        color: Style.textSoft
        hoverFade: true
        onClicked: row.menuRequested(gear)
    }
}
