import QtQuick 2.15
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils

// The message line of the log-in and registration forms: errors red on a light box, other news white.
Item {
    id: line

    property string text: ""
    property bool error: true

    implicitHeight: Math.max(30, label.implicitHeight + 12)
    visible: text.length > 0

    Rectangle {
        anchors.fill: parent
        radius: Style.radius
        color: Style.white
        visible: line.error
    }

    Text {
        id: label
        objectName: line.objectName.length ? line.objectName + "Text" : "messageText"
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.StyledText
        // Server texts may carry addresses: they become links, anything else in them stays text.
        text: TravexUtils.linkify(line.text)
        linkColor: line.error ? Style.blueDark : Style.white
        color: line.error ? Style.red : Style.white
        font.family: Style.fontFamily
        font.pixelSize: Style.fontNormal
        font.bold: line.error
        onLinkActivated: TravexUtils.openSafeLink(link)
    }
}
