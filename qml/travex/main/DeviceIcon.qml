import QtQuick 2.15
import "../utils"

// Drawn device pictures: "computer", "mobile", "box" and "download" (other storage).
Item {
    id: icon
    property string kind: "computer"
    property color color: Style.textSoft
    width: 24
    height: 24

    // computer: a screen on a stand
    Item {
        anchors.fill: parent
        visible: icon.kind === "computer"
        Rectangle { x: 2; y: 4; width: 20; height: 13; radius: 2; color: "transparent"; border.color: icon.color; border.width: 2 }
        Rectangle { x: 10; y: 17; width: 4; height: 3; color: icon.color }
        Rectangle { x: 6; y: 20; width: 12; height: 2; radius: 1; color: icon.color }
    }
    // mobile: a tall handset
    Item {
        anchors.fill: parent
        visible: icon.kind === "mobile"
        Rectangle { x: 7; y: 2; width: 10; height: 20; radius: 2; color: "transparent"; border.color: icon.color; border.width: 2 }
        Rectangle { x: 11; y: 17; width: 2; height: 2; radius: 1; color: icon.color }
    }
    // box: a small appliance with its light
    Item {
        anchors.fill: parent
        visible: icon.kind === "box"
        Rectangle { x: 3; y: 6; width: 18; height: 13; radius: 3; color: "transparent"; border.color: Style.blue; border.width: 2 }
        Rectangle { x: 7; y: 11; width: 4; height: 3; radius: 1.5; color: Style.blue }
        Rectangle { x: 13; y: 12; width: 5; height: 1; color: Style.blue }
    }
    // other storage: an arrow into a tray
    Item {
        anchors.fill: parent
        visible: icon.kind === "download"
        Rectangle { x: 11; y: 3; width: 2; height: 11; color: icon.color }
        Text { anchors.horizontalCenter: parent.horizontalCenter; y: 5; text: "\u25BC"; color: icon.color; font.pixelSize: 9 }
        Rectangle { x: 4; y: 18; width: 16; height: 2; color: icon.color }
        Rectangle { x: 4; y: 14; width: 2; height: 5; color: icon.color }
        Rectangle { x: 18; y: 14; width: 2; height: 5; color: icon.color }
    }
}
