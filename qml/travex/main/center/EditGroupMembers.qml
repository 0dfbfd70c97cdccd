import QtQuick 2.15
import "../../utils"
import ".."
import "../../utils/TravexUtils.js" as TravexUtils

// The members of the current workgroup. The owner may remove others; a member may remove only himself.
Rectangle {
    id: members
    objectName: "editGroupMembers"
    color: Style.white

    readonly property var group: mainScreen.groupObj
    readonly property bool canManage: group ? group.isMyGroup : false
    // A number, not an int: user ids are wider than 32 bits.
    readonly property real ownId: travex.session.user ? travex.session.user.userId : -1

    function ownerId() {
        if (!group)
            return -1
        if (group.ownerData)
            return group.ownerData.id
        return group.isMyGroup ? ownId : -1
    }
    function mayRemove(contact) {
        var isSelf = contact.id === ownId
        return canManage ? !isSelf : isSelf
    }
    function askRemove(contact) {
        var g = group
        var c = contact
        mainScreen.showMessageBox(qsTr("Are you sure to remove user %1 from this group ?").arg(TravexUtils.escapeText(c.displayName.trim())), qsTr("Remove"), true,
                                  function () { travex.qmlRemoveUserFromGroup(g.id, c.id) })
    }

    Component.onCompleted: {
        mainScreen.isEditGroupActive = true
        mainScreen.isMyGroupActive = canManage
    }
    Component.onDestruction: {
        mainScreen.isEditGroupActive = false
        mainScreen.isMyGroupActive = false
    }
    onCanManageChanged: mainScreen.isMyGroupActive = canManage

    Text {
        id: title
        anchors { left: parent.left; leftMargin: 24; top: parent.top; topMargin: 16 }
        text: members.canManage ? qsTr("Edit members") : qsTr("Members")
        color: Style.text
        font.family: Style.fontFamily
        font.pixelSize: Style.fontMedium + 1
        font.bold: true
    }
    Icon {
        objectName: "closeMembers"
        anchors { right: parent.right; rightMargin: 14; top: parent.top; topMargin: 10 }
        glyph: "\u2715"
        pixelSize: 14
        color: Style.textSoft
        hoverFade: true
        tooltip: qsTr("Back to files")
        onClicked: mainScreen.reloadFileLoader()
    }

    ListView {
        id: list
        objectName: "membersList"
        anchors { left: parent.left; right: parent.right; top: title.bottom; bottom: parent.bottom; topMargin: 12 }
        clip: true
        model: members.group ? members.group.contacts : []
        add: Transition { NumberAnimation { property: "x"; from: -list.width; duration: 250 } }
        remove: Transition { NumberAnimation { property: "x"; to: list.width; duration: 250 } }
        displaced: Transition { NumberAnimation { property: "y"; duration: 200 } }
        delegate: Rectangle {
            id: memberRow
            readonly property var contact: modelData
            // Invited and not answered yet; the contact tells when that changes.
            property bool invited: contact && members.group ? contact.isInvitedTo(members.group.id) : false
            Connections {
                target: memberRow.contact
                function onIsInGroupChanged() {
                    memberRow.invited = memberRow.contact && members.group ? memberRow.contact.isInvitedTo(members.group.id) : false
                }
            }
            objectName: "member_" + (contact ? contact.displayName.trim() : "")
            visible: contact && contact.id !== 0
            width: list.width
            height: visible ? 52 : 0
            color: rowArea.containsMouse ? Style.lightBlue : Style.white
            MouseArea { id: rowArea; anchors.fill: parent; hoverEnabled: true }
            Avatar {
                id: face
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                size: 36
                link: memberRow.contact ? memberRow.contact.avatar : ""
            }
            Rectangle {
                x: face.x + 27
                y: face.y + 27
                width: 10
                height: 10
                radius: 5
                border.color: Style.white
                color: {
                    if (!memberRow.contact)
                        return Style.offline
                    var on = memberRow.contact.id === members.ownId ? travex.isMyDeviceOnline : memberRow.contact.isOnline
                    return on ? Style.online : Style.offline
                }
            }
            Text {
                objectName: "memberName"
                anchors { left: face.right; leftMargin: 14; verticalCenter: parent.verticalCenter; right: removeMark.left }
                text: memberRow.contact ? memberRow.contact.displayName.trim() + (memberRow.contact.id === members.ownerId() ? qsTr(" (owner)") : "")
                                          + (memberRow.invited ? qsTr(" (invited)") : "") : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Style.text
                font.family: Style.fontFamily
                font.pixelSize: Style.fontNormal + 1
            }
            Icon {
                id: removeMark
                objectName: "removeMember"
                anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
                visible: (rowArea.containsMouse || hovered) && memberRow.contact && members.mayRemove(memberRow.contact)
                glyph: "\u2715"
                color: Style.red
                pixelSize: 14
                tooltip: qsTr("Remove")
                onClicked: members.askRemove(memberRow.contact)
            }
            Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 24 } height: 1; color: Style.line }
        }
    }
}
