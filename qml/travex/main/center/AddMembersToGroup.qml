import QtQuick 2.15
import "../Look.js" as Look
import ".."
import "../../utils/TravexUtils.js" as TravexUtils

// Adding people to the current workgroup: a contact found by name is added, an e-mail address is invited.
// Each button waits 1300 ms after a click, so a double click sends one request.
DialogFrame {
    id: addMembers
    objectName: "addMembers"
    boxWidth: 320
    boxHeight: body.height + 40

    readonly property var group: mainScreen.groupObj
    readonly property string text: field.text
    readonly property bool isEmail: TravexUtils.isEmail(text)
    property bool inviteSent: false
    property bool inviteBlocked: false
    property var blockedContacts: ({})

    onTextChanged: {
        inviteSent = false
        if (text !== "" && !isEmail)
            travex.contactFilterModel.filterByName(text)
    }
    function invite() {
        if (inviteBlocked || !group || !isEmail)
            return
        inviteBlocked = true
        inviteTimer.restart()
        travex.qmlSendInvitation(text, "", group.id)
    }
    function addContact(contact) {
        if (!group || blockedContacts[contact.id])
            return
        var b = blockedContacts
        b[contact.id] = true
        blockedContacts = b
        contactTimer.restart()
        travex.qmlAddUserToGroup(group.id, contact.id)
    }

    Timer { id: inviteTimer; interval: 1300; onTriggered: addMembers.inviteBlocked = false }
    Timer { id: contactTimer; interval: 1300; onTriggered: addMembers.blockedContacts = ({}) }
    Connections {
        target: travex.session
        ignoreUnknownSignals: true
        function onConfirmInvitation(ok) { if (ok) addMembers.inviteSent = true }
    }
    Component.onDestruction: travex.contactFilterModel.clearFilter()
    Component.onCompleted: field.forceActiveFocus()

    Column {
        id: body
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 12

        Item {
            width: parent.width
            height: 22
            Text {
                text: "Add members"
                color: Look.text
                font.family: Look.font
                font.pixelSize: 16
                font.bold: true
            }
            Icon {
                objectName: "closeAddMembers"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                glyph: "\u2715"
                pixelSize: 13
                color: Look.textMuted
                hoverFade: true
                onClicked: mainScreen.closeOverlay()
            }
        }
        InputField {
            id: field
            objectName: "findContactsField"
            width: parent.width
            placeholderText: "Find Contacts..."
            onReturnPressed: if (addMembers.isEmail) addMembers.invite()
        }
        Text {
            objectName: "addMembersHint"
            visible: addMembers.text === ""
            width: parent.width
            wrapMode: Text.Wrap
            text: "Search for a person by name, or enter an email address to invite someone new."
            color: Look.textMuted
            font.family: Look.font
            font.pixelSize: 12
        }
        Item {
            visible: addMembers.isEmail
            width: parent.width
            height: 30
            SmallButton {
                objectName: "inviteButton"
                visible: !addMembers.inviteSent
                anchors.right: parent.right
                text: "Invite"
                blocked: addMembers.inviteBlocked
                onClicked: addMembers.invite()
            }
            Text {
                objectName: "inviteSent"
                visible: addMembers.inviteSent
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                text: "Invite send"
                color: Look.ok
                font.family: Look.font
                font.pixelSize: 13
            }
        }
        ListView {
            id: contacts
            objectName: "addMembersContacts"
            visible: addMembers.text !== "" && !addMembers.isEmail
            width: parent.width
            height: visible ? 200 : 0
            clip: true
            model: travex.contactFilterModel
            delegate: Item {
                id: contactRow
                readonly property var contact: model.object
                readonly property bool inGroup: contact && addMembers.group ? contact.isInGroup(addMembers.group.id) : false
                objectName: "contact_" + (contact ? contact.displayName.trim() : "")
                width: contacts.width
                height: 44
                Connections {
                    target: contactRow.contact
                    ignoreUnknownSignals: true
                    function onIsInGroupChanged() {
                        contactRow.inGroupCheck = contactRow.contact.isInGroup(addMembers.group.id)
                    }
                }
                property bool inGroupCheck: inGroup
                Avatar {
                    id: face
                    anchors.verticalCenter: parent.verticalCenter
                    size: 28
                    source: contactRow.contact ? contactRow.contact.avatar : ""
                    name: contactRow.contact ? contactRow.contact.displayName.trim() : ""
                }
                Text {
                    anchors { left: face.right; leftMargin: 10; right: action.left; rightMargin: 6; verticalCenter: parent.verticalCenter }
                    text: contactRow.contact ? contactRow.contact.displayName.trim() : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Look.text
                    font.family: Look.font
                    font.pixelSize: 13
                }
                Item {
                    id: action
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    width: 70
                    height: 26
                    Text {
                        objectName: "inGroup"
                        visible: contactRow.inGroupCheck
                        anchors.centerIn: parent
                        text: "In group"
                        color: Look.textMuted
                        font.family: Look.font
                        font.pixelSize: 12
                    }
                    SmallButton {
                        objectName: "addButton"
                        visible: !contactRow.inGroupCheck
                        anchors.fill: parent
                        text: "Add"
                        blocked: contactRow.contact ? addMembers.blockedContacts[contactRow.contact.id] === true : false
                        onClicked: addMembers.addContact(contactRow.contact)
                    }
                }
            }
        }
    }
}
