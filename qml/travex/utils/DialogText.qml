import QtQuick 2.15
import "."
import "TravexUtils.js" as TravexUtils

// Body text of a dialog. Rich text: the screens write the markup (<b>, <br>) and escape what users wrote.
Text {
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    textFormat: Text.StyledText
    color: Style.text
    linkColor: Style.blue
    font.family: Style.fontFamily
    font.pixelSize: Style.fontNormal
    lineHeight: 1.15
    onLinkActivated: TravexUtils.openSafeLink(link)
}
