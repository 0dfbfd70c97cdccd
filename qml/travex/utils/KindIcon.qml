import QtQuick 2.15
import "Display.js" as Display

// The picture of an item by its kind: a folder, a document, an image, audio or video, an archive, or any
// other file. The same pictures in the file table, the search results and the notifications.
Image {
    id: icon

    property string name: ""
    property bool isDir: false
    property int size: 20
    readonly property string kind: Display.fileKind(name, isDir)

    objectName: "kindIcon"
    width: size
    height: size
    source: "../images/" + kind + ".svg"
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
}
