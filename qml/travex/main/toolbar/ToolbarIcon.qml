import QtQuick 2.15

// A 28-pixel toolbar icon: faint until the pointer is over it.
Item {
    id: icon

    property alias source: image.source

    signal clicked()

    width: 28
    height: 42

    Image {
        id: image
        anchors.centerIn: parent
        sourceSize.width: 28
        sourceSize.height: 28
        opacity: mouse.containsMouse ? 1.0 : 0.25
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: icon.clicked()
    }
}
