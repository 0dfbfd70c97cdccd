import QtQuick 2.15
import "."

// Work under way with no measure of how far: three blocks sliding across a strip, again and again.
Rectangle {
    id: strip

    property bool running: visible
    property color blockColor: Style.blue

    implicitWidth: 180
    implicitHeight: 10
    radius: 2
    color: Style.panel
    clip: true

    Row {
        id: blocks
        spacing: 5
        height: parent.height

        Repeater {
            model: 3
            Rectangle { width: 10; height: strip.height; radius: 2; color: strip.blockColor }
        }

        NumberAnimation on x {
            running: strip.running
            from: -blocks.width
            to: strip.width
            duration: 1050
            loops: Animation.Infinite
        }
    }
}
