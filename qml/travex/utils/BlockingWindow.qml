import QtQuick 2.15
import "."

// A layer over the whole main screen that takes every click and key while something must not be
// interrupted (box pairing, copying files).
Rectangle {
    id: layer
    objectName: "blockingWindow"

    color: "#40000000"
    anchors.fill: parent

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        onWheel: wheel.accepted = true
    }

    Keys.onPressed: event.accepted = true
}
