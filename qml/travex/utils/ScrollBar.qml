import QtQuick 2.15
import "."

// A thin vertical scroll bar beside a Flickable (a list): shown whenever the content does not fit, its handle
// as long as the part in view; pressing or dragging in it scrolls there.
Item {
    id: bar
    property Flickable flickable: null
    readonly property bool needed: flickable !== null && flickable.contentHeight > flickable.height + 1
    visible: needed
    width: 8

    function scrollTo(mouseY) {
        var f = flickable
        var top = (mouseY / height) * f.contentHeight - f.height / 2
        f.contentY = f.originY + Math.max(0, Math.min(f.contentHeight - f.height, top))
    }

    Rectangle {
        id: handle
        objectName: "scrollHandle"
        x: 2
        width: parent.width - 4
        radius: width / 2
        color: Style.grey
        opacity: area.pressed || area.containsMouse ? 0.9 : 0.55
        height: bar.needed ? Math.max(24, bar.height * bar.flickable.visibleArea.heightRatio) : 0
        y: bar.needed ? Math.max(0, Math.min(bar.height - height, bar.flickable.visibleArea.yPosition * bar.height)) : 0
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onPressed: bar.scrollTo(mouse.y)
        onPositionChanged: if (pressed) bar.scrollTo(mouse.y)
    }
}
