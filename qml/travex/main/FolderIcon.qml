import QtQuick 2.15
import "Look.js" as Look

// A folder drawn in two parts: tab and body; "source" shows a picture instead when it loads.
Item {
    id: folder
    property string source: ""
    property color color: "#f0b64b"
    width: 24
    height: 24
    Item {
        anchors.fill: parent
        visible: picture.status !== Image.Ready
        Rectangle { x: 2; y: 5; width: 9; height: 4; radius: 1; color: Qt.darker(folder.color, 1.15) }
        Rectangle { x: 2; y: 7; width: 20; height: 13; radius: 2; color: folder.color }
    }
    Image {
        id: picture
        anchors.fill: parent
        source: folder.source
        sourceSize.width: 24
        sourceSize.height: 24
        fillMode: Image.PreserveAspectFit
    }
}
