import QtQuick 2.15
import "."
import "TravexUtils.js" as TravexUtils

// The message line of every screen and dialog: what went wrong (red, after a small mark) or what went
// well, as a line of text under the field it is about, never a box. Empty: takes no room.
Item {
    id: line

    property string text: ""
    property bool error: true
    // On the blue start screens: colours that read on blue.
    property bool onBlue: false
    // A text from elsewhere (a server's answer) whose addresses become links; nothing else in it is markup.
    property bool linkify: false
    // Texts that must never be read as markup (a box's own words) set Text.PlainText.
    property int textFormat: Text.StyledText
    property color color: error ? (onBlue ? Style.redOnBlue : Style.red) : (onBlue ? Style.white : Style.green)
    property int fontPixelSize: Style.fontNormal

    implicitWidth: mark.width + Style.spacingSmall + label.implicitWidth
    implicitHeight: text.length > 0 ? Math.max(mark.height, label.implicitHeight) : 0
    height: implicitHeight
    visible: text.length > 0

    Rectangle {
        id: mark
        objectName: "messageMark"
        visible: line.error
        y: Math.max(0, Math.round((Math.min(label.implicitHeight, label.font.pixelSize * 1.5) - height) / 2))
        width: line.error ? 16 : 0
        height: 16
        radius: 8
        color: line.color
        Text {
            anchors.centerIn: parent
            text: "!"
            color: line.onBlue ? Style.startBackground : Style.white
            font.family: Style.fontFamily
            font.pixelSize: 12
            font.bold: true
        }
    }

    Text {
        id: label
        objectName: line.objectName.length ? line.objectName + "Text" : "messageText"
        anchors.left: mark.right
        anchors.leftMargin: line.error ? Style.spacingSmall : 0
        anchors.right: parent.right
        wrapMode: Text.Wrap
        textFormat: line.linkify ? Text.StyledText : line.textFormat
        text: line.linkify ? TravexUtils.linkify(line.text) : line.text
        linkColor: line.onBlue ? Style.white : Style.blueDark
        color: line.color
        font.family: Style.fontFamily
        font.pixelSize: line.fontPixelSize
        font.bold: line.onBlue && line.error
        onLinkActivated: TravexUtils.openSafeLink(link)
    }
}
