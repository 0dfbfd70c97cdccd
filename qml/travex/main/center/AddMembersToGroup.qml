import QtQuick 2.15
import "../../utils"
import ".."
import "../../utils/TravexUtils.js" as TravexUtils

// Adding people to the current workgroup: a contact found by name is added, an e-mail address is invited.
// Each button waits 1300 ms after a click, so a double click sends one request.
DialogBase {
    id: addMembers
    objectName: "addMembers"
    boxWidth: 320
    boxHeight: body.implicitHeight + 2 * Style.padding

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

    Column {
        id: body
        width: parent.width
        spacing: 12

        Item {
            width: parent.width
            height: title.implicitHeight
            DialogTitle {
                id: title
                width: parent.width - closeMark.width
                text: qsTr("Add members")
            }
            Icon {
                id: closeMark
                objectName: "closeAddMembers"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                glyph: "\u2715"
                pixelSize: 13
                color: Style.textSoft
                hoverFade: true
                tooltip: qsTr("Close")
                onClicked: addMembers.close()
            }
        }
        TxTextField {
            id: field
            objectName: "findContactsField"
            width: parent.width
            focus: true
            placeholderText: qsTr("Find Contacts...")
            maximumLength: 254
            onSubmitted: if (addMembers.isEmail) addMembers.invite()
            Component.onCompleted: forceActiveFocus()
        }
        Text {
            objectName: "addMembersHint"
            visible: addMembers.text === ""
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Search for a person by name, or enter an email address to invite someone new.")
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontLabel
        }
        Item {
            visible: addMembers.isEmail
            width: parent.width
            height: visible ? Style.buttonHeight : 0
            TxButton {
                objectName: "inviteButton"
                visible: !addMembers.inviteSent
                anchors.right: parent.right
                text: qsTr("Invite")
                blocked: addMembers.inviteBlocked
                onClicked: addMembers.invite()
            }
            Text {
                objectName: "inviteSent"
                visible: addMembers.inviteSent
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                text: qsTr("Invite send")
                color: Style.green
                font.family: Style.fontFamily
                font.pixelSize: Style.fontNormal
            }
        }
        ListView {
            id: contacts
            objectName: "addMembersContacts"
            visible: addMembers.text !== "" && !addMembers.isEmail
            width: parent.width
            // As high as its rows, up to 200 pixels; then it scrolls.
            height: visible ? Math.min(200, Math.max(1, count) * 44) : 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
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
                    link: contactRow.contact ? contactRow.contact.avatar : ""
                }
                Text {
                    anchors { left: face.right; leftMargin: Style.spacing; right: action.left; rightMargin: Style.spacingSmall; verticalCenter: parent.verticalCenter }
                    text: contactRow.contact ? contactRow.contact.displayName.trim() : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Style.text
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontNormal
                }
                Item {
                    id: action
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    width: 70
                    height: Style.compactButtonHeight
                    Text {
                        objectName: "inGroup"
                        visible: contactRow.inGroupCheck
                        anchors.centerIn: parent
                        text: qsTr("In group")
                        color: Style.textSoft
                        font.family: Style.fontFamily
                        font.pixelSize: Style.fontLabel
                    }
                    TxButton {
                        objectName: "addButton"
                        visible: !contactRow.inGroupCheck
                        anchors.fill: parent
                        compact: true
                        text: qsTr("Add")
                        blocked: contactRow.contact ? addMembers.blockedContacts[contactRow.contact.id] === true : false
                        onClicked: addMembers.addContact(contactRow.contact)
                    }
                }
            }
        }
    }
}
