import QtQuick 2.15
import QtQuick.Dialogs 1.3
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils
import ".."

// The left panel: bookmarks, workgroups, folder shortcuts and devices, each a section that folds. One row
// of the four lists is current at a time.
Rectangle {
    id: leftMain
    color: Style.panel

    // One selection drives the highlight and the centre: the current row is always the one naming what the
    // centre shows. The box screen: the box's row; a folder shortcut's files: its row; a group's files (its
    // members too): the group's row in the list it was chosen from, BOOKMARKS or GROUPS; the contacts: none.
    // With nothing else chosen, this computer's row.
    readonly property string currentList: {
        if (mainScreen.isDazaviZavActive)
            return "devices"
        if (mainScreen.isContactActive)
            return ""
        if (mainScreen.shownLocation)
            return "locations"
        if (mainScreen.groupObj)
            return groupList === "favorites" && mainScreen.groupObj.isFavorite ? "favorites" : "groups"
        return thisDeviceRow >= 0 ? "devices" : ""
    }
    // The list a group was last chosen from; a group the program chose is current in BOOKMARKS when it is
    // bookmarked.
    property string groupList: "groups"
    property string choosingFrom: ""
    property var lastGroup: null
    // This computer's row, once the devices model has named it.
    property int thisDeviceRow: -1

    function isCurrentGroup(list, group) {
        return currentList === list && !!group && group === mainScreen.groupObj
    }
    function isCurrentLocation(location) {
        return currentList === "locations" && !!location && location === mainScreen.shownLocation
    }
    function isCurrentDevice(device, isBox) {
        if (currentList !== "devices" || !device)
            return false
        return mainScreen.isDazaviZavActive ? isBox : device.isCurrentDevice
    }
    // The folder shortcut whose folder holds this path (the innermost when shortcuts nest), or null.
    function locationFor(path) {
        var best = null
        for (var i = 0; path && i < locationsRepeater.count; ++i) {
            var row = locationsRepeater.itemAt(i)
            var location = row ? row.location : null
            if (!location || location.path === "")
                continue
            if (TravexUtils.pathBelow(location.path, path) !== null && (!best || location.path.length > best.path.length))
                best = location
        }
        return best
    }

    function groupAvatar(group) {
        if (!group)
            return ""
        if (group.isMyGroup && travex.session.user)
            return travex.session.user.avatarUrl
        return group.ownerData ? group.ownerData.avatar : group.avatar
    }
    function badgeText(count) {
        return count <= 0 ? "" : (count > 9 ? "9+" : String(count))
    }
    function deviceKind(device) {
        if (device.deviceClass === travex.Consts.STORAGE_DEVICE_CLASS)
            return (device.deviceType === travex.Consts.DAZAVIZAV_DEV_TYPE
                    || device.deviceType === travex.Consts.DAZAVIZAV_NOT_PAIRED_DEV_TYPE) ? "box" : "download"
        if (device.deviceClass === travex.Consts.MOBILE_DEVICE_CLASS)
            return "mobile"
        return "computer"
    }
    function isBoxPlaceholder(device) {
        return device.deviceClass === travex.Consts.STORAGE_DEVICE_CLASS
                && device.deviceType === travex.Consts.DAZAVIZAV_NOT_PAIRED_DEV_TYPE
    }

    // ------------------------------------------------------------------ confirmations

    function confirmDeleteLocalFiles(group) {
        mainScreen.showMessageBox(qsTr("Local copies of files in this group will be deleted. The group and files inside remains on your other devices and can be redownloaded at any time."),
                                  qsTr("Delete"), true, function () { travex.qmlRemoveLocalFilesFromGroup(group) })
    }
    function confirmRemoveGroup(group) {
        mainScreen.showMessageBox(qsTr("This group and data inside will be deleted from all your devices. This action can not be undone."),
                                  group.isMyGroup ? qsTr("Delete") : qsTr("Leave"), true, function () { travex.qmlRemoveGroup(group) })
    }
    function groupMenu(group, bookmarked) {
        var entries = []
        if (bookmarked)
            entries.push({ "text": qsTr("Remove Bookmark"), "action": function () { travex.favoritesModel.delFromFavorites(group.id) } })
        else
            entries.push({ "text": qsTr("Add to Bookmarks"), "action": function () { travex.groupModel.addToFavorites(group) } })
        entries.push({ "text": qsTr("Delete Local Files"), "action": function () { leftMain.confirmDeleteLocalFiles(group) } })
        entries.push({ "text": group.isMyGroup ? qsTr("Delete Group") : qsTr("Leave Group"), "danger": true,
                       "action": function () { leftMain.confirmRemoveGroup(group) } })
        return entries
    }

    function openGroup(list, group) {
        choosingFrom = list
        mainScreen.showGroup()
        travex.qmlOpenGroup(group.id)
        choosingFrom = ""
    }

    Connections {
        target: travex.groupModel
        function onChangeGroupSignal(group) {
            if (leftMain.choosingFrom !== "")
                leftMain.groupList = leftMain.choosingFrom
            else if (group !== leftMain.lastGroup)
                leftMain.groupList = group && group.isFavorite ? "favorites" : "groups"
            leftMain.lastGroup = group
        }
        ignoreUnknownSignals: true
    }
    // A shortcut gone while its folder shows: the group shows again.
    Connections {
        target: travex.locations
        function onSelectIndex(index) {
            if (index < 0 && mainScreen.shownLocation === null && mainScreen.viewIsLocal)
                travex.groupModel.qmlSelectFirst()
        }
        ignoreUnknownSignals: true
    }
    Connections {
        target: travex.devicesModel
        function onSelectIndex(index) { leftMain.thisDeviceRow = index }
        ignoreUnknownSignals: true
    }

    FileDialog {
        id: shortcutDialog
        objectName: "shortcutDialog"
        title: qsTr("Select shortcut...")
        selectFolder: true
        property url startFolder: shortcuts.home
        onAccepted: {
            travex.generateActivationChangeEvent()
            travex.locations.qmlNewLocation(fileUrl)
        }
        onRejected: travex.generateActivationChangeEvent()
    }
    function addShortcut() {
        // The user's home, not the program's working folder (where the chooser itself would start).
        shortcutDialog.folder = shortcutDialog.startFolder
        shortcutDialog.open()
        shortcutDialog.folder = shortcutDialog.startFolder
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: sections.height + 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: sections
            width: flick.width
            topPadding: 8

            // -------------------------------------------------------------- bookmarks
            SectionHeader {
                id: bookmarksHeader
                objectName: "sectionBookmarks"
                title: qsTr("BOOKMARKS")
            }
            Column {
                width: parent.width
                visible: !bookmarksHeader.folded
                Text {
                    objectName: "bookmarksHint"
                    visible: favoritesRepeater.count === 0
                    x: 16
                    width: parent.width - 2 * x
                    topPadding: 2
                    bottomPadding: 8
                    wrapMode: Text.Wrap
                    text: qsTr("Star a group to keep it here.")
                    color: Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontSmall
                }
                Repeater {
                    id: favoritesRepeater
                    objectName: "favoritesList"
                    model: travex.favoritesModel
                    delegate: PanelRow {
                        readonly property var group: model.display
                        objectName: "favorite_" + (group ? group.displayName : "")
                        current: leftMain.isCurrentGroup("favorites", group)
                        name: group ? group.displayName : ""
                        bold: current || (group && group.timelineModel && group.timelineModel.unreadMsg > 0)
                        picture: Avatar { size: 24; link: leftMain.groupAvatar(group); initialsOf: group ? group.displayName : "" }
                        onClicked: leftMain.openGroup("favorites", group)
                        onMenuRequested: mainScreen.openMenu(anchorItem, leftMain.groupMenu(group, true))
                    }
                }
            }

            // -------------------------------------------------------------- groups
            SectionHeader {
                id: groupsHeader
                objectName: "sectionGroups"
                title: qsTr("GROUPS")
                canAdd: true
                addTooltip: qsTr("Add new group")
                onAddClicked: mainScreen.showCreateGroup()
            }
            Column {
                width: parent.width
                visible: !groupsHeader.folded
                Repeater {
                    objectName: "groupsList"
                    model: travex.groupModel
                    delegate: PanelRow {
                        readonly property var group: model.display
                        objectName: "group_" + (group ? group.displayName : "")
                        current: leftMain.isCurrentGroup("groups", group)
                        name: group ? group.displayName : ""
                        bold: current
                        badgeText: group ? leftMain.badgeText(group.notificationsCount) : ""
                        picture: Avatar { size: 24; link: leftMain.groupAvatar(group); initialsOf: group ? group.displayName : "" }
                        onClicked: leftMain.openGroup("groups", group)
                        onMenuRequested: mainScreen.openMenu(anchorItem, leftMain.groupMenu(group, false))
                    }
                }
                LinkRow {
                    objectName: "addNewGroup"
                    text: qsTr("Add new group...")
                    onClicked: mainScreen.showCreateGroup()
                }
            }

            // -------------------------------------------------------------- folders
            SectionHeader {
                id: foldersHeader
                objectName: "sectionFolders"
                title: qsTr("FOLDERS")
                canAdd: true
                addTooltip: qsTr("Add shortcut")
                onAddClicked: leftMain.addShortcut()
            }
            Column {
                width: parent.width
                visible: !foldersHeader.folded
                Repeater {
                    id: locationsRepeater
                    objectName: "locationsList"
                    model: travex.locations
                    delegate: PanelRow {
                        readonly property var location: model.object
                        objectName: "location_" + (location ? location.name : "")
                        current: leftMain.isCurrentLocation(location)
                        name: location ? location.name : ""
                        // The location's own picture; a folder while it has none or it does not load.
                        picture: Item {
                            width: 24
                            height: 24
                            Image {
                                id: locationPicture
                                anchors.fill: parent
                                sourceSize.width: 24
                                sourceSize.height: 24
                                fillMode: Image.PreserveAspectFit
                                source: location && location.avatar !== "" ? Qt.resolvedUrl(location.avatar) : ""
                            }
                            KindIcon {
                                visible: locationPicture.status !== Image.Ready
                                size: 24
                                isDir: true
                            }
                        }
                        onClicked: mainScreen.showLocation(index)
                        onMenuRequested: mainScreen.openMenu(anchorItem, [{
                            "text": qsTr("Remove shortcut"), "danger": true,
                            "action": function () {
                                mainScreen.showMessageBox(qsTr("Are you sure to remove shortcut <b>%1</b> ?").arg(TravexUtils.escapeText(location.name)),
                                                          qsTr("Remove"), true, function () { travex.locations.qmlRemoveLocation(location) })
                            }
                        }])
                    }
                }
                LinkRow {
                    objectName: "addShortcut"
                    text: qsTr("Add shortcut...")
                    onClicked: leftMain.addShortcut()
                }
            }

            // -------------------------------------------------------------- devices
            SectionHeader {
                id: devicesHeader
                objectName: "sectionDevices"
                title: qsTr("DEVICES")
            }
            Column {
                width: parent.width
                visible: !devicesHeader.folded
                Repeater {
                    id: devicesRepeater
                    objectName: "devicesList"
                    model: travex.devicesModel
                    delegate: PanelRow {
                        id: deviceRow
                        readonly property var device: model.display
                        readonly property bool placeholder: device ? leftMain.isBoxPlaceholder(device) : false
                        readonly property bool pairedBox: device ? TravexUtils.isPairedBox(device, travex.Consts) : false
                        objectName: "device_" + (device ? device.displayName : "")
                        current: leftMain.isCurrentDevice(device, placeholder || pairedBox)
                        name: device ? device.displayName : ""
                        hasMenu: !placeholder
                        picture: Item {
                            width: 24
                            height: 24
                            DeviceIcon { kind: deviceRow.device ? leftMain.deviceKind(deviceRow.device) : "computer" }
                            Rectangle {
                                visible: !deviceRow.placeholder
                                x: 17
                                y: 17
                                width: 8
                                height: 8
                                radius: 4
                                border.color: Style.white
                                color: deviceRow.device && deviceRow.device.isOnline ? Style.online : Style.offline
                            }
                        }
                        // Only the box has a screen: another device's row takes no selection, so the current
                        // row keeps naming what the centre shows.
                        onClicked: {
                            if (!placeholder && !pairedBox)
                                return
                            mainScreen.showBoxScreen(pairedBox, pairedBox && device.isOnline, device)
                        }
                        onMenuRequested: {
                            var d = device
                            var entries = []
                            if (!pairedBox)
                                entries.push({ "text": qsTr("Edit device name"), "action": function () {
                                    mainScreen.showInputDialog(qsTr("Edit device name"), "", d.displayName, qsTr("Save"), null, function (text) {
                                        travex.qmlSetDeviceName(text, d.id)
                                        return true
                                    })
                                } })
                            entries.push({ "text": qsTr("Remove device"), "danger": true, "action": function () {
                                mainScreen.showMessageBox(qsTr("Are you sure to remove device <b>%1</b>?<br> This action can not be undone.").arg(TravexUtils.escapeText(d.displayName)),
                                                          qsTr("Remove"), true, function () { travex.qmlRemoveDevice(d.id) })
                            } })
                            mainScreen.openMenu(anchorItem, entries)
                        }
                    }
                }
            }
        }
    }

    // The panel starts on this computer's row, then on the group whose files the centre shows: a group may
    // have been chosen before this screen existed (a log-in through the first-start steps), and choosing
    // it again tells every screen of this one.
    Component.onCompleted: {
        travex.devicesModel.selectCurrentDevice()
        if (travex.groupModel.count > 0 || travex.favoritesModel.count > 0)
            travex.groupModel.qmlSelectFirst()
    }

    // A thin scroll bar, shown while the list moves.
    Rectangle {
        anchors.right: parent.right
        width: 4
        radius: 2
        color: Style.grey
        opacity: flick.moving ? 0.8 : 0
        Behavior on opacity { NumberAnimation { duration: 300 } }
        visible: flick.contentHeight > flick.height
        height: Math.max(20, flick.height * flick.height / flick.contentHeight)
        y: flick.contentY * (flick.height - height) / Math.max(1, flick.contentHeight - flick.height)
    }
}
