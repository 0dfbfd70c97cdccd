import QtQuick 2.15
import "Look.js" as Look

// The white rounded box the overlay screens of the centre show over a dimmed window; a click beside the
// box closes the overlay when closeOnOutside is set.
Item {
    id: frame
    anchors.fill: parent
    property int boxWidth: 320
    property int boxHeight: 200
    property bool closeOnOutside: true
    property bool dim: true
    default property alias content: box.data
    property alias box: box
    signal outsideClicked()

    Rectangle {
        anchors.fill: parent
        color: frame.dim ? Look.overlayShade : "transparent"
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onClicked: {
            frame.outsideClicked()
            if (frame.closeOnOutside)
                mainScreen.closeOverlay()
        }
    }
    Rectangle {
        id: box
        anchors.centerIn: parent
        width: frame.boxWidth
        height: frame.boxHeight
        radius: 6
        color: "white"
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
    }
}
