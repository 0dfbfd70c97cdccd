import QtQuick 2.15
import QtGraphicalEffects 1.15
import "."
import "TravexUtils.js" as TravexUtils
import "Display.js" as Display

// The round picture of a person or a group, asked for at the size shown. Without a picture (no address,
// or it does not load) a group shows the initials of its name, a person the anonymous figure.
Item {
    id: avatar

    property string link: ""
    property int size: 36
    // Set for a group: its initials stand in for a missing picture.
    property string initialsOf: ""

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    readonly property bool pictureShown: picture.status === Image.Ready

    Image {
        id: picture
        anchors.fill: parent
        source: avatar.link.length ? TravexUtils.imageLink(avatar.link, avatar.size) : ""
        sourceSize.width: avatar.size
        sourceSize.height: avatar.size
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: false
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: width / 2
        visible: false
    }

    OpacityMask {
        anchors.fill: parent
        source: picture
        maskSource: mask
        visible: avatar.pictureShown && GraphicsInfo.api !== GraphicsInfo.Software
    }

    // Without effects the picture is shown square.
    Image {
        anchors.fill: parent
        source: picture.source
        sourceSize.width: avatar.size
        sourceSize.height: avatar.size
        fillMode: Image.PreserveAspectCrop
        visible: avatar.pictureShown && GraphicsInfo.api === GraphicsInfo.Software
    }

    Rectangle {
        objectName: "avatarInitials"
        anchors.fill: parent
        radius: width / 2
        color: Style.avatarBackground
        visible: !avatar.pictureShown && avatar.initialsOf.trim().length > 0
        Text {
            anchors.centerIn: parent
            text: Display.initials(avatar.initialsOf)
            textFormat: Text.PlainText
            color: Style.white
            font.family: Style.fontFamily
            font.bold: true
            font.pixelSize: Math.max(8, Math.round(avatar.size * 0.4))
        }
    }

    Image {
        anchors.fill: parent
        source: "../images/anonymous.svg"
        sourceSize.width: avatar.size
        sourceSize.height: avatar.size
        visible: !avatar.pictureShown && avatar.initialsOf.trim().length === 0
    }
}
