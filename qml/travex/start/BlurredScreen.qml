import QtQuick 2.15
import QtGraphicalEffects 1.15
import "../utils"

// The screen behind a modal box, blurred where it stands. Each part (an item beside the one this lies in,
// never an ancestor: that would draw the blur into itself) is taken live at its own place and size, so the
// picture follows the screen as it is laid out, resized and changed.
Item {
    id: blurred
    objectName: "blurredScreen"

    property var parts: []
    property real radius: 8
    // About as soft as the shader's blur of the same radius.
    readonly property real softwareScale: Math.max(1, radius / 4)
    readonly property bool software: GraphicsInfo.api === GraphicsInfo.Software
    // The parts shown blurred, for a test: each one's place and size as drawn.
    readonly property var drawnParts: {
        var list = []
        var holder = software ? softwareCopies : sceneCopies
        for (var i = 0; i < holder.count; ++i) {
            var copy = holder.itemAt(i)
            if (copy)
                list.push({ "part": copy.part, "x": copy.x, "y": copy.y, "width": copy.width, "height": copy.height })
        }
        return list
    }

    // Where a part lies in this item, bound to what moves it or this item.
    function placeOf(part) {
        var depends = [part.x, part.y, part.width, part.height, blurred.x, blurred.y, blurred.width, blurred.height]
        return part.parent ? blurred.mapFromItem(part.parent, part.x, part.y) : Qt.point(part.x, part.y)
    }

    // OpenGL: the parts copied into one picture, blurred at once by a shader.
    Item {
        id: scene
        width: blurred.width
        height: blurred.height
        visible: false

        Rectangle {
            anchors.fill: parent
            color: Style.white
        }
        Repeater {
            id: sceneCopies
            model: blurred.software ? [] : blurred.parts
            ShaderEffectSource {
                readonly property Item part: modelData
                readonly property point at: blurred.placeOf(part)
                x: at.x
                y: at.y
                // A hidden part has no size here: the OpenGL renderer does not draw a copy inside the hidden
                // picture again once its visibility changed.
                width: part.visible ? part.width : 0
                height: part.visible ? part.height : 0
                sourceItem: part
                live: true
            }
        }
    }
    FastBlur {
        anchors.fill: parent
        source: scene
        radius: blurred.radius
        visible: !blurred.software
    }

    // The software renderer has no shaders, and draws a copy that lies inside another copy's source as an
    // empty square (and a copy of a copy at the size it first had): each part is drawn on its own at a
    // fraction of its size, smoothed, and stretched back over its place.
    Rectangle {
        anchors.fill: parent
        color: Style.white
        visible: blurred.software
    }
    Repeater {
        id: softwareCopies
        model: blurred.software ? blurred.parts : []
        Item {
            readonly property Item part: modelData
            readonly property point at: blurred.placeOf(part)
            x: at.x
            y: at.y
            width: part.width
            height: part.height
            visible: part.visible

            ShaderEffectSource {
                anchors.fill: parent
                sourceItem: parent.part
                textureSize: Qt.size(Math.max(1, Math.round(width / blurred.softwareScale)),
                                     Math.max(1, Math.round(height / blurred.softwareScale)))
                smooth: true
                live: true
            }
        }
    }
}
