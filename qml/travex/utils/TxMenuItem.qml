import QtQuick 2.15
import "."

// One entry of a TxMenu: its text, triggered() on a click, after which the menu closes.
Rectangle {
    id: entry

    property string text: ""
    property color textColor: Style.text

    signal triggered()

    width: parent ? parent.width : 180
    height: 32
    color: mouse.containsMouse ? Style.lightBlue : "transparent"

    Text {
        anchors.verticalCenter: parent.verticalCenter
        x: 14
        width: parent.width - 28
        elide: Text.ElideRight
        text: entry.text
        // Entries can be names from outside (nearby Wi-Fi networks).
        textFormat: Text.PlainText
        color: entry.enabled ? entry.textColor : Style.grey
        font.family: Style.fontFamily
        font.pixelSize: Style.fontNormal
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            // Find the menu: the entry sits in its panel's column.
            var m = entry.parent
            while (m && typeof m.close !== "function")
                m = m.parent
            if (m)
                m.close()
            entry.triggered()
        }
    }
}
