import QtQuick 2.15
import "Look.js" as Look
import "../utils/TravexUtils.js" as TravexUtils

// A round picture of a person or group: the address is asked for at the size shown; while it is missing
// or fails to load, the initials of the name stand in.
Item {
    id: avatar
    property string source: ""
    property string name: ""
    property int size: 36
    width: size
    height: size


    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "#c9d6e2"
        visible: picture.status !== Image.Ready
        Text {
            anchors.centerIn: parent
            text: {
                var parts = String(avatar.name || "?").trim().split(/\s+/)
                var t = parts.length > 0 && parts[0].length > 0 ? parts[0][0] : "?"
                if (parts.length > 1 && parts[1].length > 0)
                    t += parts[1][0]
                return t.toUpperCase()
            }
            textFormat: Text.PlainText
            color: "white"
            font.family: Look.font
            font.bold: true
            font.pixelSize: Math.max(8, avatar.size * 0.4)
        }
    }
    Image {
        id: picture
        anchors.fill: parent
        source: avatar.source === "" ? "" : TravexUtils.imageLink(avatar.source, avatar.size)
        sourceSize.width: avatar.size
        sourceSize.height: avatar.size
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        smooth: true
    }
}
