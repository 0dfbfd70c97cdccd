import QtQuick 2.15
import QtQuick.Window 2.15
import "."

// A short text under the pointer while it rests on a target (a MouseArea that follows hovering), drawn
// above everything in the window so a clipped list or table does not cut it; never over an open menu.
Item {
    id: tip

    // The hovered area the text belongs to.
    property MouseArea target: null
    property string text: ""
    readonly property bool shown: box.visible

    Rectangle {
        id: box
        objectName: "toolTip"
        parent: tip.Window.window ? tip.Window.window.contentItem : tip
        visible: tip.target !== null && tip.target.containsMouse && tip.text.length > 0 && PopupState.openMenu === null
        z: 9500
        width: Math.min(label.implicitWidth, 420) + 12
        height: label.implicitHeight + 8
        radius: 3
        color: Style.tooltip

        // Five pixels below the pointer, kept inside the window.
        x: {
            if (!visible || !parent)
                return 0
            var p = tip.target.mapToItem(parent, tip.target.mouseX, tip.target.mouseY)
            return Math.max(2, Math.min(p.x, parent.width - width - 2))
        }
        y: {
            if (!visible || !parent)
                return 0
            var p = tip.target.mapToItem(parent, tip.target.mouseX, tip.target.mouseY)
            var below = p.y + 5 + 16
            return below + height > parent.height ? Math.max(2, p.y - height - 5) : below
        }

        Text {
            id: label
            objectName: "toolTipText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, 420)
            wrapMode: Text.Wrap
            text: tip.text
            textFormat: Text.PlainText
            color: Style.white
            font.family: Style.fontFamily
            font.pixelSize: Style.fontSmall
        }
    }
}
