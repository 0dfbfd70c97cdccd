import QtQuick 2.15
import QtGraphicalEffects 1.15
import "."
import "TravexUtils.js" as TravexUtils

// A round avatar at the size asked for; the anonymous picture when there is no address or it fails to load.
Item {
    id: avatar

    property string link: ""
    property int size: 36

    implicitWidth: size
    implicitHeight: size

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
        visible: picture.status === Image.Ready && GraphicsInfo.api !== GraphicsInfo.Software
    }

    // Without effects the picture is shown square.
    Image {
        anchors.fill: parent
        source: picture.source
        sourceSize.width: avatar.size
        sourceSize.height: avatar.size
        fillMode: Image.PreserveAspectCrop
        visible: picture.status === Image.Ready && GraphicsInfo.api === GraphicsInfo.Software
    }

    Image {
        anchors.fill: parent
        source: "../images/anonymous.svg"
        sourceSize.width: avatar.size
        sourceSize.height: avatar.size
        visible: picture.status !== Image.Ready
    }
}
