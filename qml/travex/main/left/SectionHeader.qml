import QtQuick 2.15
import "../../utils"
import ".."

// A section title of the left panel: the arrow folds the section, "+" (where there is one) adds to it.
Item {
    id: header
    property string title: ""
    property bool folded: false
    property bool canAdd: false
    property string addTooltip: ""
    signal addClicked()
    height: 34
    width: parent ? parent.width : 200

    MouseArea {
        anchors.fill: parent
        onClicked: header.folded = !header.folded
    }
    Text {
        id: arrow
        objectName: "fold_" + header.title
        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
        text: header.folded ? "\u25B8" : "\u25BE"
        color: Style.panelHeader
        font.family: Style.fontFamily
        font.pixelSize: Style.fontLabel
    }
    Text {
        anchors { left: arrow.right; leftMargin: 6; verticalCenter: parent.verticalCenter }
        text: header.title
        color: Style.panelHeader
        font.family: Style.fontFamily
        font.pixelSize: Style.fontSmall
        font.bold: true
        font.letterSpacing: 1
    }
    Icon {
        objectName: "add_" + header.title
        visible: header.canAdd
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        glyph: "+"
        pixelSize: 18
        color: Style.panelHeader
        hoverFade: true
        tooltip: header.addTooltip
        onClicked: header.addClicked()
    }
}
