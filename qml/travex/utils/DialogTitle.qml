import QtQuick 2.15
import "."

Text {
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    color: Style.text
    font.family: Style.fontFamily
    font.pixelSize: Style.fontMedium + 1
    font.bold: true
}
