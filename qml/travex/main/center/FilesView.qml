import QtQuick 2.15
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils
import ".."

// The file browser: a header naming the current workgroup with its members, and below it the file table
// (or the member list when that is open).
Item {
    id: filesView
    objectName: "filesView"

    readonly property var group: mainScreen.groupObj
    // A folder shortcut's files: the header names the shortcut and the folder inside it, not the last group.
    readonly property var location: mainScreen.shownLocation
    readonly property bool isLocation: location !== null || (group ? group.isLocation : false)
    // The folder shown, from the shortcut's own folder down ("" at the shortcut itself).
    readonly property string innerPath: {
        var inner = location ? TravexUtils.pathBelow(location.path, mainScreen.currentPath) : null
        return inner === null ? "" : inner
    }

    function members() {
        var list = []
        if (!group)
            return list
        var contacts = group.contacts
        for (var i = 0; i < contacts.length; ++i)
            if (contacts[i] && contacts[i].id !== 0)
                list.push(contacts[i])
        return list
    }
    property var memberList: members()
    Connections {
        target: filesView.group
        ignoreUnknownSignals: true
        function onGroupContactsChanged() { filesView.memberList = filesView.members() }
    }
    onGroupChanged: memberList = members()

    function showMembers() {
        browserLoader.source = "EditGroupMembers.qml"
    }
    function showTable() {
        browserLoader.source = "FilesTableView.qml"
    }
    Connections {
        target: mainScreen
        function onReloadFileLoader() { filesView.showTable() }
    }

    function openInFileManager(path) {
        if (!path)
            return
        mainScreen.openAddress(TravexUtils.localFileUrl(path))
    }

    Rectangle {
        id: header
        objectName: "filesHeader"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        // Nothing to name while neither a group nor a shortcut is chosen (a device row, no groups yet).
        visible: filesView.group !== null || filesView.location !== null
        height: visible ? 80 : 0
        color: Style.white

        Row {
            id: navigation
            anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
            spacing: 2
            Icon { objectName: "backButton"; glyph: "\u276E"; pixelSize: 16; color: Style.textSoft; hoverFade: true
                   onClicked: travex.fileModel.qmlPrevItem() }
            Icon { objectName: "forwardButton"; glyph: "\u276F"; pixelSize: 16; color: Style.textSoft; hoverFade: true
                   onClicked: travex.fileModel.qmlNextItem() }
        }
        Icon {
            id: star
            objectName: "favoriteStar"
            visible: filesView.group !== null && !filesView.isLocation
            anchors { left: navigation.right; leftMargin: 10; verticalCenter: parent.verticalCenter }
            width: visible ? implicitWidth : 0
            glyph: filesView.group && filesView.group.isFavorite ? "\u2605" : "\u2606"
            color: filesView.group && filesView.group.isFavorite ? Style.star : Style.textSoft
            pixelSize: 20
            onClicked: {
                if (filesView.group.isFavorite)
                    travex.favoritesModel.delFromFavorites(filesView.group.id)
                else
                    travex.groupModel.addToFavorites(filesView.group)
            }
        }
        Text {
            id: groupName
            objectName: "groupName"
            anchors { left: star.visible ? star.right : navigation.right; leftMargin: 8; verticalCenter: parent.verticalCenter }
            width: Math.min(implicitWidth, header.width - (filesView.location ? 300 : 520))
            elide: Text.ElideRight
            text: filesView.location ? filesView.location.name : (filesView.group ? filesView.group.displayName : "")
            textFormat: Text.PlainText
            color: Style.text
            font.family: Style.fontFamily
            font.pixelSize: Style.fontHeading
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: if (filesView.group && !filesView.location) travex.groupModel.qmlUpdateGroupView(filesView.group)
            }
        }
        // Inside a shortcut: the folders down from it.
        Text {
            id: innerPathText
            objectName: "locationPath"
            visible: filesView.location !== null && filesView.innerPath !== ""
            anchors { left: groupName.right; leftMargin: 6; baseline: groupName.baseline }
            width: visible ? Math.min(implicitWidth, Math.max(0, header.width - groupName.x - groupName.width - 120)) : 0
            elide: Text.ElideLeft
            text: "/ " + filesView.innerPath.split("/").join(" / ")
            textFormat: Text.PlainText
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
        }
        Item {
            id: storageIcon
            objectName: "storageIcon"
            visible: filesView.group !== null && !filesView.location
            anchors { left: groupName.right; leftMargin: 12; verticalCenter: parent.verticalCenter }
            width: 24
            height: 24
            DeviceIcon { kind: filesView.group && filesView.group.HasStorage ? "box" : "computer" }
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                onContainsMouseChanged: {
                    if (containsMouse)
                        mainScreen.syncAnchor = storageIcon.mapToItem(mainScreen, storageIcon.width / 2, storageIcon.height)
                    mainScreen.showSyncBox = containsMouse
                }
            }
        }
        Icon {
            id: openFolder
            objectName: "openFolderButton"
            visible: mainScreen.currentPath !== ""
            anchors { left: filesView.location ? (innerPathText.visible ? innerPathText.right : groupName.right) : storageIcon.right
                      leftMargin: 8; verticalCenter: parent.verticalCenter }
            glyph: "\u2197"
            pixelSize: 16
            color: Style.textSoft
            hoverFade: true
            tooltip: qsTr("Open folder")
            onClicked: filesView.openInFileManager(mainScreen.currentPath)
        }

        // Members: the count with its action, then up to three faces.
        Row {
            id: membersStrip
            anchors { right: parent.right; rightMargin: 18; verticalCenter: parent.verticalCenter }
            spacing: 12
            visible: filesView.group !== null && !filesView.isLocation
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "memberCount"
                    anchors.right: parent.right
                    text: filesView.memberList.length + (filesView.memberList.length === 1 ? qsTr(" group member") : qsTr(" group members"))
                    color: Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontLabel
                }
                Text {
                    id: membersLink
                    objectName: "membersButton"
                    anchors.right: parent.right
                    text: filesView.group && filesView.group.isMyGroup ? qsTr("Edit members") : qsTr("Show members")
                    color: membersArea.containsMouse ? Style.blueDark : Style.blue
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontNormal
                    MouseArea {
                        id: membersArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: filesView.showMembers()
                    }
                }
            }
            Item {
                width: filesView.memberList.length >= 4 ? 145 : filesView.memberList.length * 38
                height: 36
                Row {
                    spacing: 2
                    Repeater {
                        model: Math.min(3, filesView.memberList.length)
                        delegate: Avatar {
                            size: 36
                            link: filesView.memberList[index].avatar || ""
                        }
                    }
                }
                Text {
                    visible: filesView.memberList.length >= 4
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    text: "+" + (filesView.memberList.length - 3)
                    color: Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontLabel
                }
            }
        }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Style.line }
    }

    // Neither a group nor a folder chosen (no groups yet): what to do instead of an empty table.
    readonly property bool nothingChosen: group === null && location === null && !mainScreen.viewIsLocal

    Loader {
        id: browserLoader
        objectName: "browserLoader"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        visible: !filesView.nothingChosen
        source: "FilesTableView.qml"
    }
    Column {
        objectName: "noGroupHint"
        visible: filesView.nothingChosen
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Style.padding, 360)
        spacing: Style.spacing
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "../../images/folder.svg"
            sourceSize.width: 64
            sourceSize.height: 64
            opacity: 0.5
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: travex.groupModel.count > 0 ? qsTr("Choose a group on the left to see its files.")
                                              : qsTr("Create a group with + next to GROUPS to share files.")
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontNormal
        }
    }
}
