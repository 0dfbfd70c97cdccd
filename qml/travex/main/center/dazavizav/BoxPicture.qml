import QtQuick 2.15
import "../../../utils"

// The box drawn large: a rounded body with its light.
Item {
    property bool lit: true
    width: 150
    height: 100
    Rectangle {
        anchors.fill: parent
        radius: 18
        color: Style.panel
        border.color: Style.blue
        border.width: 4
    }
    Rectangle { x: 28; y: 42; width: 26; height: 16; radius: 8; color: parent.lit ? Style.blue : Style.offline }
    Rectangle { x: 70; y: 48; width: 52; height: 4; radius: 2; color: Style.blue }
}
