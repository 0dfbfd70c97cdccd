import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import "../utils"
import "left"
import "toolbar"
import "../utils/TravexUtils.js" as TravexUtils
import "../utils/Display.js" as Display

// The screen the user works in after login: toolbar and search across the top, the left panel and the
// centre area side by side, a footer with the screen's main action, and one overlay for dialogs. It holds
// the view state every screen inside it reads and writes.
Item {
    id: mainScreen
    objectName: "mainScreen"
    width: 1100
    height: 650
    focus: true

    property bool isFirstStart: false
    // The smallest window this layout holds at: the left panel's 200 pixels beside a file list whose date
    // column shows whole next to the timeline, and the search box clear of the logo and the user's name.
    readonly property int minimumWindowWidth: 1000
    readonly property int minimumWindowHeight: 540
    property real appScale: {
        var h = typeof widgetHeight !== "undefined" ? widgetHeight : height
        var w = typeof widgetWidth !== "undefined" ? widgetWidth : width
        return Math.min(1.5, Math.max(1.0, (h / 1100 + w / 800) / 2))
    }
    property var groupObj: null
    property string currentPath: ""
    property bool viewIsLocal: false
    property bool isTimeLineActive: true
    property bool isContactActive: false
    property bool isNotificationActive: false
    property bool isEditGroupActive: false
    property bool isMyGroupActive: false
    property bool isDazaviZavActive: false
    readonly property bool isFileViewActive: !isContactActive && !isEditGroupActive && !isDazaviZavActive
    property bool showSyncBox: false
    // While a box is being paired the toolbar, the left panel and the footer take no clicks.
    property bool menuLocked: false
    function lockMenu(locked) {
        menuLocked = locked
    }
    // Pages of the maker's web site; the address comes from the one site setting of the screens.
    function openSiteLink(page) {
        var link = siteLink(page)
        if (link !== "")
            openAddress(link)
    }
    // An address for the desktop to open (a web page, a folder); where nothing opens it, a notification
    // names it.
    function openAddress(address) {
        return TravexUtils.openAddress(address, notOpened)
    }
    function notOpened(address) {
        travex.notificationModel.reciveNotification(0, TravexUtils.notOpenedText(address))
    }
    function siteLink(page) {
        if (page === "order")
            return TravexUtils.orderUrl()
        return ""
    }

    readonly property string emailPattern: "^[a-zA-Z0-9._-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,6}$"

    signal showGroup()
    signal reloadFileLoader()
    signal selectFileInTable(int index)
    signal selectContact(int index)
    signal addLocalFiles()
    signal changeTimeLineUnreadMsg()
    // The root puts the start screens back when this is emitted.
    signal loggedOut()

    onIsTimeLineActiveChanged: changeTimeLineUnreadMsg()

    // ------------------------------------------------------------------ dialogs in the overlay

    function openOverlay(url, properties) {
        overlay.setSource(url, properties || {})
    }
    function closeOverlay() {
        overlay.source = ""
    }
    property alias overlayLoader: overlay
    // A question with "Cancel" and the button that does it: acceptBtnText names the action ("Accept" when
    // empty); destructive makes it the red button of an action that removes something.
    function showMessageBox(msg, acceptBtnText, destructive, acceptFunc) {
        openOverlay("../utils/MessageBox.qml", {
                        "msg": msg,
                        "acceptBtnText": acceptBtnText || qsTr("Accept"),
                        "destructive": destructive === true,
                        "acceptFunc": acceptFunc
                    })
    }
    function showOkBox(title, msg) {
        openOverlay("../utils/MessageBoxOk.qml", { "title": title, "msg": msg })
    }
    function showInputDialog(msg, fieldText, text, btnText, validator, acceptFunc) {
        var props = { "msg": msg, "fieldText": fieldText, "text": text, "btnText": btnText, "acceptFunc": acceptFunc }
        if (validator)
            props["validator"] = validator
        openOverlay("../utils/AddMessageView.qml", props)
    }
    function openMenu(anchorItem, entries) {
        popupMenu.open(anchorItem, entries)
    }

    // ------------------------------------------------------------------ centre screens

    function showCenter(url) {
        centerLoader.source = url
    }
    function showFilesView() {
        if (String(centerLoader.source).indexOf("center/FilesView.qml") < 0)
            centerLoader.source = "center/FilesView.qml"
    }
    function showContacts() {
        if (!isContactActive)
            centerLoader.source = "center/contact/ContactMain.qml"
    }
    function showBoxScreen(paired, online, device) {
        centerLoader.setSource("center/dazavizav/Main.qml", { "dazavizavPaired": paired, "dazavizavOnline": online,
                                                             "device": paired && device ? device : null })
    }
    function showNotifications() {
        if (isNotificationActive)
            closeOverlay()
        else
            openOverlay("center/NotificationListView.qml")
    }
    function showAddMembers() {
        if (groupObj)
            openOverlay("center/AddMembersToGroup.qml")
    }
    function showCreateGroup() {
        openOverlay("center/AddWorkgroup.qml")
    }

    onShowGroup: showFiles()
    // The file browser with its table in the centre, for a group or a folder shortcut chosen.
    function showFiles() {
        if (isContactActive || isNotificationActive || isDazaviZavActive) {
            closeOverlay()
            centerLoader.source = "center/FilesView.qml"
        } else if (isEditGroupActive) {
            reloadFileLoader()
        }
    }
    function showLocation(row) {
        showFiles()
        travex.locations.selectLocation(row)
    }
    // The folder shortcut whose files the centre shows (its folder or one inside it); null while a group's
    // folder shows. Read from the file model's current folder, so going back and forward follows it too.
    readonly property bool folderIsLocal: !!travex.fileModel.currentItem && travex.fileModel.currentItem.openLocal
    readonly property var shownLocation: folderIsLocal ? leftPanel.locationFor(currentPath) : null
    // Rows chosen in the file table: what "Add files" copies from a shortcut into the group.
    property int localSelectionCount: 0

    // ------------------------------------------------------------------ actions

    function addContact() {
        showInputDialog(qsTr("Add contact"), qsTr("Enter contact email..."), "", qsTr("Invite"), emailValidator, function (text) {
            if (!new RegExp(emailPattern).test(text))
                return false
            travex.qmlSendInvitation(text, "", 0)
            return true
        })
    }

    function addFiles() {
        if (viewIsLocal) {
            addLocalFiles()
            return
        }
        fileDialog.openAtStart()
    }

    function confirmAddFiles(acceptFunc) {
        if (travex.session.askForPopup) {
            openOverlay("../utils/checkAddFileToGroup.qml", {
                            "title": qsTr("Do you want to add file to group <br>%1 ?").arg(TravexUtils.escapeText(groupObj ? groupObj.displayName : "")),
                            "msg": qsTr("Once you add file, you will not be <br> able to remove it."),
                            "acceptFunc": acceptFunc
                        })
        } else {
            acceptFunc()
        }
    }

    function footerAction() {
        if (isEditGroupActive && isMyGroupActive)
            showAddMembers()
        else if (isContactActive)
            addContact()
        else
            addFiles()
    }

    function logout() {
        closeOverlay()
        travex.session.logout()
        // The start screens' size is below this screen's minimum, which would hold the window.
        myResizer.setMinimumWidth(400)
        myResizer.setMinimumHeight(540)
        myResizer.resize(400, 540)
        centerLoader.source = ""
        loggedOut()
    }

    // Keys for the hidden service sequence: true when the key was one of it and must go no further.
    function forwardServiceKey(event) {
        return TravexUtils.forwardServiceKey(travex, event)
    }
    Keys.onPressed: {
        if (forwardServiceKey(event))
            event.accepted = true
    }

    Shortcut {
        sequence: "Ctrl+F"
        onActivated: toolbar.search.focusField()
    }

    RegExpValidator {
        id: emailValidator
        regExp: /^[a-zA-Z0-9._-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,6}$/
    }

    FileDialog {
        id: fileDialog
        objectName: "addFilesDialog"
        title: qsTr("Please choose files ...")
        selectMultiple: true
        // The user's home at first, then the folder files were last chosen from; never the program's
        // working folder (where the chooser itself would start).
        property url startFolder: shortcuts.home
        function openAtStart() {
            // Set again once open: the chooser takes its own starting folder when it first shows.
            folder = startFolder
            open()
            folder = startFolder
        }
        onAccepted: {
            travex.generateActivationChangeEvent()
            var urls = fileUrls
            if (urls.length > 0)
                startFolder = Display.parentFolderUrl(urls[0])
            mainScreen.confirmAddFiles(function () { travex.qmlAddFiles(urls) })
        }
        onRejected: travex.generateActivationChangeEvent()
    }

    // ------------------------------------------------------------------ signals of the core and models

    Connections {
        target: travex
        function onShowMessage(title, msgText) { mainScreen.showOkBox(title, msgText) }
        function onShowSharingFilesMessage() { mainScreen.openOverlay("../utils/SharingFilesMessageBox.qml") }
        function onCopying(arg) { copyingBox.visible = arg }
        function onChangeFileNamePop(fileName) { copyingBox.fileName = fileName }
        function onOpenedLocal(isLocal) { mainScreen.viewIsLocal = isLocal }
        function onShowGroupSyncModeChangeMessageBox(groupID, groupName, syncEnabled) {
            mainScreen.openOverlay("../utils/GroupSyncModeChangeMessageBox.qml",
                                   { "groupID": groupID, "groupName": groupName, "syncEnabled": syncEnabled })
        }
        ignoreUnknownSignals: true
    }
    Connections {
        target: travex.fileModel
        function onPathChanged(path) { mainScreen.currentPath = path }
        ignoreUnknownSignals: true
    }
    function changeGroup(group) {
        if (groupObj && groupObj !== group && groupObj.timelineModel)
            groupObj.timelineModel.setUnreadFlag(true)
        showGroup()
        groupObj = group
    }
    Connections {
        target: travex.groupModel
        function onChangeGroupSignal(group) { mainScreen.changeGroup(group) }
        // A new group's sync pop-up is not opened for the user: it shows at the storage icon when asked for.
        ignoreUnknownSignals: true
    }
    Connections {
        target: travex.favoritesModel
        function onChangeGroupSignal(group) { mainScreen.changeGroup(group) }
        ignoreUnknownSignals: true
    }

    Component.onCompleted: {
        // After the root has sized the window for this screen: a minimum set first would stretch the
        // start screens' window in place for a moment.
        var minimumWidth = minimumWindowWidth
        var minimumHeight = minimumWindowHeight
        Qt.callLater(function () {
            myResizer.setMinimumWidth(minimumWidth)
            myResizer.setMinimumHeight(minimumHeight)
        })
        if (isFirstStart)
            openOverlay("../start/Onboarding.qml", { "blurSources": [toolbar, split, footer] })
        travex.qmlCheckOnline()
        forceActiveFocus()
    }

    // ------------------------------------------------------------------ layout

    Rectangle {
        anchors.fill: parent
        color: Style.white
    }

    ToolbarMain {
        id: toolbar
        objectName: "toolbar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        z: 50
        appScale: mainScreen.appScale
        overlay: overlay
        onLogoutRequested: mainScreen.logout()
        onNotificationsRequested: mainScreen.showNotifications()
    }
    Connections {
        target: toolbar.search
        ignoreUnknownSignals: true
        function onInputText(text) {
            searchMask.visible = text !== ""
            travex.searchModel.find(text)
        }
        function onAccepted() {
            searchMask.visible = false
            travex.searchModel.find(toolbar.search.text)
            toolbar.search.text = ""
        }
        function onUserSelect(obj) {
            searchMask.visible = false
            toolbar.search.text = ""
            mainScreen.openSearchResult(obj)
        }
    }
    function openSearchResult(obj) {
        if (!obj)
            return
        if (obj.type === "Group") {
            showGroup()
            travex.qmlOpenGroupFromSearch(obj.id)
        } else if (obj.type === "Contacts") {
            if (travex.contactModel.getIndex(obj.id) !== -1) {
                showContacts()
                // The screen lists the sorted filter, whose rows are not the model's; a contact the
                // "Online" choice hides brings all contacts back.
                var row = travex.contactFilterModel.getIndex(obj.id)
                if (row === -1 && centerLoader.item && centerLoader.item.showAll) {
                    centerLoader.item.showAll()
                    row = travex.contactFilterModel.getIndex(obj.id)
                }
                selectContact(row)
            }
        } else if (obj.type === "Files") {
            showGroup()
            var fileRow = travex.fileModel.qmlSelectFile(obj)
            if (fileRow !== -1)
                selectFileInTable(fileRow)
        }
    }
    Rectangle {
        id: toolbarLine
        anchors { left: parent.left; right: parent.right; top: toolbar.bottom }
        height: 0
        color: Style.line
    }

    SplitView {
        id: split
        anchors { left: parent.left; right: parent.right; top: toolbarLine.bottom; bottom: footer.top }
        orientation: Qt.Horizontal
        handleDelegate: Rectangle { width: 1; color: Style.line }

        LeftMain {
            id: leftPanel
            objectName: "leftPanel"
            width: Math.max(200, mainScreen.width * 0.2)
            Layout.minimumWidth: 200
            Layout.maximumWidth: mainScreen.width / 2
        }
        Loader {
            id: centerLoader
            objectName: "centerLoader"
            Layout.fillWidth: true
            source: "center/FilesView.qml"
        }
    }

    Rectangle {
        id: footer
        objectName: "footer"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        readonly property bool shown: (mainScreen.isEditGroupActive && mainScreen.isMyGroupActive)
                                      || mainScreen.isContactActive
                                      || (mainScreen.isFileViewActive && !!mainScreen.groupObj
                                          && !mainScreen.groupObj.isLocation)
        visible: shown
        height: shown ? 60 : 0
        color: Style.panel
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: Style.line }
        // In a folder shortcut "Add files" copies the chosen rows into the group shown last: it says which,
        // and takes no click while no row is chosen.
        readonly property bool copiesRows: mainScreen.isFileViewActive && mainScreen.folderIsLocal && !mainScreen.isEditGroupActive
                                          && !mainScreen.isContactActive && !!mainScreen.groupObj
        TxButton {
            id: footerButton
            objectName: "footerButton"
            anchors.centerIn: parent
            width: 180
            height: 40
            fontPixelSize: Style.fontNormal + 1
            enabled: !footer.copiesRows || mainScreen.localSelectionCount > 0
            text: mainScreen.isEditGroupActive ? qsTr("Add members")
                                               : (mainScreen.isContactActive ? qsTr("Add contact") : qsTr("Add files"))
            onClicked: mainScreen.footerAction()
        }
        Text {
            objectName: "footerHint"
            visible: footer.copiesRows
            anchors { left: footerButton.right; leftMargin: 14; right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: mainScreen.groupObj ? (mainScreen.localSelectionCount > 0
                                         ? qsTr("Copies the chosen files into the group \"%1\"").arg(mainScreen.groupObj.displayName)
                                         : qsTr("Choose files to copy them into the group \"%1\"").arg(mainScreen.groupObj.displayName))
                                      : ""
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontLabel
        }
    }

    // Search results are open: a click beside them ends the search.
    Rectangle {
        id: searchMask
        objectName: "searchMask"
        anchors.fill: parent
        anchors.topMargin: 70
        color: Style.shadeLight
        visible: false
        z: 40
        MouseArea {
            anchors.fill: parent
            onClicked: {
                searchMask.visible = false
                toolbar.search.text = ""
                travex.searchModel.find("")
            }
        }
    }

    // Copying: the window is blocked until the copy ends.
    Item {
        id: copyingBox
        objectName: "copyingBox"
        anchors.fill: parent
        visible: false
        z: 800
        // The file being copied, when the copy names it.
        property string fileName: ""
        onVisibleChanged: if (!visible) fileName = ""
        Rectangle { anchors.fill: parent; color: Style.shade }
        MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons }
        Rectangle {
            anchors.centerIn: parent
            width: 400
            height: 200
            radius: Style.dialogRadius
            color: Style.white
            Column {
                anchors.centerIn: parent
                width: parent.width - 40
                spacing: 14
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Copying files")
                    color: Style.text
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontBig
                }
                Text {
                    objectName: "copyingFileName"
                    width: parent.width
                    visible: text !== ""
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideMiddle
                    text: copyingBox.fileName
                    textFormat: Text.PlainText
                    color: Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontNormal
                }
                BusyStrip {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 300
                    running: copyingBox.visible
                }
            }
        }
    }

    // The blocking layer of a box pairing: everything but the centre.
    Item {
        id: menuBlock
        objectName: "menuBlock"
        anchors.fill: parent
        visible: mainScreen.menuLocked
        z: 600
        MouseArea { anchors { left: parent.left; right: parent.right; top: parent.top } height: toolbarLine.y + 1; acceptedButtons: Qt.AllButtons; hoverEnabled: true }
        MouseArea { x: 0; y: split.y; width: leftPanel.width; height: split.height; acceptedButtons: Qt.AllButtons; hoverEnabled: true }
        MouseArea { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: footer.height; acceptedButtons: Qt.AllButtons; hoverEnabled: true }
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: toolbarLine.y + 1; color: Style.veil }
        Rectangle { x: 0; y: split.y; width: leftPanel.width; height: split.height; color: Style.veil }
    }

    // The sync tooltip under the storage icon of the file browser, while the pointer is on the icon.
    property point syncAnchor: Qt.point(0, 0)
    Loader {
        id: syncTooltip
        objectName: "syncTooltip"
        z: 650
        x: mainScreen.syncAnchor.x - width / 2
        y: mainScreen.syncAnchor.y + 4
        width: 250
        height: 124
        active: mainScreen.showSyncBox
        source: "../utils/SyncTooltip.qml"
        onLoaded: {
            item.group = Qt.binding(function () { return mainScreen.groupObj })
            item.clearsLoader = false
        }
    }

    Loader {
        id: overlay
        objectName: "overlayLoader"
        anchors.fill: parent
        z: 700
        onLoaded: if (item) item.forceActiveFocus()
    }

    PopupMenu {
        id: popupMenu
    }
}
