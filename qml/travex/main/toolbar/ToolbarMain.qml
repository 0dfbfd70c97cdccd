import QtQuick 2.15
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils

// The bar across the top of the main screen: the logo, the search box, contacts, notifications with their
// unread badge, and the user with the account menu.
Rectangle {
    id: toolbar
    objectName: "toolbar"

    // Scales the name's font, from the main screen.
    property real appScale: 1
    // The main screen's overlay loader, where the toolbar's dialogs open.
    property var overlay: null
    property alias search: search

    signal logoutRequested()
    signal notificationsRequested()

    height: 70
    color: Style.white

    function openDialog(file, properties) {
        if (overlay)
            overlay.setSource(Qt.resolvedUrl("../../utils/" + file), properties || {})
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Style.line
    }

    Row {
        id: brand
        x: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9

        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: "../../images/logo.svg"
            sourceSize.width: 34
            sourceSize.height: 34
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Trav.ex"
            color: Style.text
            font.family: Style.fontFamily
            font.pixelSize: Style.fontTitle
            font.bold: true
        }
    }

    ComboSearch2 {
        id: search
        objectName: "searchBox"
        // The results hang below the bar; the bar keeps its own height.
        anchors.right: right.left
        anchors.rightMargin: 26
        y: (toolbar.height - 32) / 2
        z: 10
        model: travex.searchModel
        ownAvatar: travex.session.user.avatarUrl
    }

    Row {
        id: right
        anchors.right: parent.right
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 18

        // Contacts, with the web page that manages them.
        ToolbarIcon {
            id: contactsIcon
            objectName: "toolbarContacts"
            source: "../../images/contacts.svg"
            onClicked: contactsMenu.popup(contactsIcon, 0, contactsIcon.height + 6)

            TxMenu {
                id: contactsMenu
                objectName: "contactsMenu"
                TxMenuItem {
                    objectName: "menuManageContacts"
                    text: qsTr("Manage contacts...")
                    onTriggered: mainScreen.openAddress(TravexUtils.contactsUrl())
                }
            }
        }

        ToolbarIcon {
            id: bell
            objectName: "toolbarNotifications"
            source: "../../images/bell.svg"
            onClicked: toolbar.notificationsRequested()

            Rectangle {
                id: badge
                objectName: "notificationBadge"
                readonly property int count: travex.notificationModel ? travex.notificationModel.unReadNotifications : 0
                visible: count !== 0
                x: parent.width - width / 2 - 2
                y: -5
                width: Math.max(18, badgeText.implicitWidth + 8)
                height: 18
                radius: 9
                color: Style.red
                border.color: Style.white
                border.width: 1.5

                Text {
                    id: badgeText
                    objectName: "notificationBadgeText"
                    anchors.centerIn: parent
                    text: badge.count
                    color: Style.white
                    font.family: Style.fontFamily
                    font.pixelSize: 10
                    font.bold: true
                }
            }
        }

        Item {
            id: user
            objectName: "toolbarUser"
            width: userRow.width
            height: 42

            Row {
                id: userRow
                spacing: 10
                height: parent.height

                Item {
                    width: 42
                    height: 42

                    Avatar {
                        objectName: "toolbarAvatar"
                        anchors.fill: parent
                        link: travex.session.user.avatarUrl
                        size: 42
                    }
                    Rectangle {
                        objectName: "toolbarStatusDot"
                        readonly property bool online: travex.isMyDeviceOnline
                        x: parent.width - width + 1
                        y: parent.height - height + 1
                        width: 13
                        height: 13
                        radius: 6.5
                        color: online ? Style.online : Style.offline
                        border.color: Style.white
                        border.width: 2
                    }
                }

                Text {
                    id: userName
                    objectName: "toolbarUserName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 180)
                    elide: Text.ElideRight
                    text: travex.session.user.displayName
                    textFormat: Text.PlainText
                    color: Style.text
                    font.family: Style.fontFamily
                    font.pixelSize: Math.round(13 * Math.min(toolbar.appScale, 1.2))
                    font.bold: true
                }

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: "../../images/arrow_down.svg"
                    sourceSize.width: 14
                    sourceSize.height: 14
                    opacity: userMouse.containsMouse ? 1.0 : 0.5
                }
            }

            MouseArea {
                id: userMouse
                objectName: "toolbarUserMenuButton"
                anchors.fill: parent
                anchors.leftMargin: 48
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: userMenu.popup(user, user.width - userMenu.menuWidth, user.height + 10)
            }

            TxMenu {
                id: userMenu
                objectName: "userMenu"
                menuWidth: 160
                TxMenuItem {
                    objectName: "menuAbout"
                    text: qsTr("About")
                    onTriggered: toolbar.openDialog("AboutBox.qml")
                }
                TxMenuItem {
                    objectName: "menuAccount"
                    text: qsTr("Account")
                    onTriggered: mainScreen.openAddress(TravexUtils.accountUrl())
                }
                TxMenuItem {
                    objectName: "menuHelp"
                    text: qsTr("Help")
                    onTriggered: mainScreen.openAddress(TravexUtils.helpUrl())
                }
                TxMenuItem {
                    objectName: "menuLogout"
                    text: qsTr("Logout")
                    onTriggered: toolbar.logoutRequested()
                }
            }
        }
    }
}
