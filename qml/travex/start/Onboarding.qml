import QtQuick 2.15
import "../utils"

// The introduction shown over the main screen on the first start: six pages, "Next" through them and "OK"
// at the end, which hands over to adding members. Clicks outside the box are swallowed.
FocusScope {
    id: onboarding
    objectName: "onboarding"

    // The parts of the screen behind (beside this box's loader), shown blurred where they stand.
    property var blurSources: []
    // What follows the last page in the same loader: adding members to the current group (a first group
    // just made may not be current yet; the screen takes it when it is). A member who does not own the
    // group cannot add members there, so the main screen shows.
    property url nextScreen: Qt.resolvedUrl("../main/center/AddMembersToGroup.qml")
    readonly property var group: typeof mainScreen !== "undefined" && mainScreen ? mainScreen.groupObj : null
    property int page: 0

    readonly property var pages: [
        { "title": qsTr("Welcome to Trav.ex"),
          "text": qsTr("Share files privately between your own computers and the people you work with."),
          "picture": "../images/logo.svg" },
        { "title": qsTr("Why you need Dazavizav"),
          "text": qsTr("Devices share only while they are online. Dazavizav keeps your groups' files reachable all day."),
          "picture": "../images/dazavizav.svg" },
        { "title": qsTr("Setup your Dazavizav"),
          "text": qsTr("Plug Dazavizav into your router, then choose it under DEVICES and follow the pairing steps."),
          "picture": "../images/wifi_blue.svg" },
        { "title": qsTr("Create sharing group"),
          "text": qsTr("A group is a folder shared with its members. Use + next to GROUPS to make one."),
          "picture": "../images/folder.svg" },
        { "title": qsTr("Add first files"),
          "text": qsTr("Drop files on the file list or use Add files. Members' devices fetch them by themselves."),
          "picture": "../images/file.svg" },
        { "title": qsTr("Invite people to your group"),
          "text": qsTr("Add your contacts to the group, or invite someone new by e-mail."),
          "picture": "../images/members.svg" }
    ]

    signal finished()

    width: parent ? parent.width : 380
    height: parent ? parent.height : 235
    focus: true

    function next() {
        if (page < pages.length - 1) {
            page = page + 1
            return
        }
        finished()
        var holder = parent
        var self = onboarding
        var target = group && !group.isMyGroup ? "" : nextScreen
        Qt.callLater(function () {
            if (holder && holder.item === self)
                holder.setSource(target)
        })
    }

    Keys.onReturnPressed: next()
    Keys.onEnterPressed: next()

    BlurredScreen {
        anchors.fill: parent
        parts: onboarding.blurSources
        radius: 8
        opacity: 0.95
        visible: onboarding.blurSources.length > 0
    }

    Rectangle {
        anchors.fill: parent
        color: Style.shade

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }
    }

    Rectangle {
        id: box
        objectName: "onboardingBox"
        anchors.centerIn: parent
        width: 380
        height: Math.round(380 * 0.618)
        radius: Style.dialogRadius
        color: Style.white

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Image {
            id: picture
            objectName: "onboardingPicture"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 18
            source: onboarding.pages[onboarding.page].picture
            sourceSize.width: 56
            sourceSize.height: 56
        }

        Text {
            id: title
            objectName: "onboardingTitle"
            anchors.top: picture.bottom
            anchors.topMargin: 10
            x: 24
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            text: onboarding.pages[onboarding.page].title
            color: Style.text
            font.family: Style.fontFamily
            font.pixelSize: Style.fontMedium + 1
            font.bold: true
        }

        Text {
            objectName: "onboardingText"
            anchors.top: title.bottom
            anchors.topMargin: 8
            x: 28
            width: parent.width - 56
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: onboarding.pages[onboarding.page].text
            color: Style.textSoft
            font.family: Style.fontFamily
            font.pixelSize: Style.fontSmall + 1
            lineHeight: 1.15
        }

        Row {
            objectName: "onboardingDots"
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.verticalCenter: button.verticalCenter
            spacing: 6

            Repeater {
                model: onboarding.pages.length
                Rectangle {
                    width: 7
                    height: 7
                    radius: 3.5
                    color: index === onboarding.page ? Style.blue : Style.line
                }
            }
        }

        TxButton {
            id: button
            objectName: "onboardingNext"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            height: 32
            text: onboarding.page < onboarding.pages.length - 1 ? qsTr("Next") : qsTr("OK")
            onClicked: onboarding.next()
        }
    }
}
