import QtQuick 2.15
import QtQuick.Window 2.15
import "."
import "TravexUtils.js" as TravexUtils

// The main search box: a field with a search icon and, under it, the results. inputText(text) on every
// change, accepted() on Return, userSelect(obj) when a result is chosen. The list is as high as its rows
// (40 pixels each, under a title) up to ten rows or the window's height less 40, then it scrolls; a search
// that finds nothing says so in one line; an empty field shows the field alone, and Escape empties it.
Item {
    id: search
    objectName: "comboSearch"

    property alias text: field.text
    property string placeholderText: qsTr("Find files...")
    // The results: a model whose rows hold the found object (role "display").
    property var model: null
    property int resultCount: model && model.resultCount !== undefined ? model.resultCount : 0
    // The user's own id and avatar: own groups show the user's avatar.
    property var ownUserId: -1
    property string ownAvatar: ""
    readonly property int rowHeight: 40
    readonly property int titleHeight: 34
    readonly property int rows: list.count
    readonly property bool nothingFound: field.text.length > 0 && rows === 0
    readonly property int maximumListHeight: Math.min(titleHeight + 10 * rowHeight + 8,
                                                      (search.Window.window ? search.Window.window.height : 650) - 40 - 32)
    readonly property int listHeight: field.text.length === 0 ? 0
                                      : nothingFound ? 46
                                      : Math.min(titleHeight + rows * rowHeight + 8, maximumListHeight)

    signal accepted()
    signal inputText(string text)
    signal userSelect(var obj)

    width: 320
    height: 32 + listHeight

    function clear() { field.text = "" }
    // Escape in the field closes the results as clearing the field does.
    Keys.onEscapePressed: {
        if (field.text.length > 0) {
            clear()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }
    function focusField() { field.forceActiveFocus() }

    TxTextField {
        id: field
        objectName: "searchField"
        width: parent.width
        height: 32
        placeholderText: search.placeholderText
        leftInset: 34
        maximumLength: 100
        onTextChanged: search.inputText(text)
        onSubmitted: search.accepted()
    }

    Image {
        x: 10
        anchors.verticalCenter: field.verticalCenter
        source: "../images/search.svg"
        sourceSize.width: 16
        sourceSize.height: 16
        opacity: 0.6
    }

    Rectangle {
        id: results
        objectName: "searchResults"
        anchors.top: field.bottom
        anchors.topMargin: 2
        width: parent.width
        height: Math.max(0, search.listHeight - 2)
        visible: search.listHeight > 0
        radius: 4
        color: Style.white
        border.color: Style.line
        clip: true

        Text {
            objectName: "searchNoResults"
            visible: search.nothingFound
            x: 12
            width: parent.width - 24
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            text: qsTr("Nothing found for \u201C%1\u201D").arg(field.text)
            textFormat: Text.PlainText
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
        }

        Text {
            id: resultsTitle
            visible: !search.nothingFound
            x: 12
            y: 10
            text: qsTr("Search results")
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontSmall
            font.bold: true
        }

        ListView {
            id: list
            objectName: "searchResultList"
            anchors.top: parent.top
            anchors.topMargin: search.titleHeight
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            model: search.model
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            delegate: Rectangle {
                id: row
                objectName: "searchResult" + index
                property var item: model.display !== undefined ? model.display : modelData
                width: list.width
                height: 40
                color: rowMouse.containsMouse ? Style.lightBlue : "transparent"

                // A group's or a person's picture, or the file's kind.
                Item {
                    id: avatar
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    readonly property bool isFile: row.item ? (row.item.type !== "Group" && row.item.type !== "Contacts") : false
                    Avatar {
                        visible: !avatar.isFile
                        size: 28
                        link: !row.item || avatar.isFile ? ""
                              : (row.item.type === "Group" && row.item.isMyGroup ? search.ownAvatar : (row.item.avatar || ""))
                        initialsOf: row.item && row.item.type === "Group" ? row.item.displayName : ""
                    }
                    KindIcon {
                        visible: avatar.isFile
                        anchors.centerIn: parent
                        size: 24
                        name: row.item && avatar.isFile ? row.item.name : ""
                        isDir: row.item && avatar.isFile ? row.item.isDir : false
                    }
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter

                    Text {
                        objectName: "searchResultName"
                        width: parent.width
                        // A file keeps its ending in view when its name is cut.
                        elide: avatar.isFile ? Text.ElideMiddle : Text.ElideRight
                        text: row.item ? (row.item.displayName !== undefined ? row.item.displayName : row.item.name) : ""
                        textFormat: Text.PlainText
                        color: Style.text
                        font.family: Style.fontFamily
                        font.pixelSize: Style.fontNormal
                    }
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: !row.item ? "" : row.item.type === "Group" ? qsTr("Group")
                              : row.item.type === "Contacts" ? qsTr("Contact")
                              : (row.item.parentName ? row.item.parentName : qsTr("File"))
                        textFormat: Text.PlainText
                        color: Style.textSoft
                        font.family: Style.fontFamily
                        font.pixelSize: Style.fontSmall
                    }
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: search.userSelect(row.item)
                }
            }
        }
    }
}
