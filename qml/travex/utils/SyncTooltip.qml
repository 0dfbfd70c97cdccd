import QtQuick 2.15
import "."

// How the current group is kept: on the box ("Synced to Dazavizav"), or whenever its members are online
// ("Synced when available"). Sized to its box where it is placed freely; centred when a loader fills the
// screen with it. Any click closes it.
Item {
    id: tooltip
    objectName: "syncTooltipBox"

    // The group shown; null reads as a group without a box.
    property var group: null
    readonly property bool onBox: group ? group.HasStorage === true : false
    // A loader filled only with this tooltip is emptied on close; otherwise the tooltip just hides.
    property bool clearsLoader: true

    signal closed()

    implicitWidth: 250
    implicitHeight: 124

    function close() {
        if (!visible)
            return
        visible = false
        closed()
        var holder = parent
        var self = tooltip
        if (clearsLoader)
            Qt.callLater(function () {
                if (holder && holder.item === self)
                    holder.source = ""
            })
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onClicked: tooltip.close()
    }

    Rectangle {
        id: box
        anchors.centerIn: parent
        width: 250
        height: 124
        radius: Style.dialogRadius
        color: Style.white
        border.color: Style.popupBorder
        border.width: 1

        Column {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10

            Text {
                objectName: "syncTooltipTitle"
                text: qsTr("How this group is synced")
                color: Style.textSoft
                font.family: Style.fontFamily
                font.pixelSize: Style.fontSmall
                font.bold: true
            }

            Repeater {
                model: [
                    { "label": qsTr("Synced to Dazavizav"), "icon": "../images/dazavizav.svg", "on": tooltip.onBox, "name": "syncToBox" },
                    { "label": qsTr("Synced when available"), "icon": "../images/computer_blue.svg", "on": !tooltip.onBox, "name": "syncWhenAvailable" }
                ]
                Row {
                    objectName: modelData.name
                    property bool ticked: modelData.on
                    spacing: 10
                    height: 24

                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        source: modelData.icon
                        sourceSize.width: 22
                        sourceSize.height: 22
                        opacity: modelData.on ? 1.0 : 0.45
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 160
                        text: modelData.label
                        color: modelData.on ? Style.text : Style.grey
                        font.family: Style.fontFamily
                        font.pixelSize: Style.fontNormal
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\u2713"
                        visible: modelData.on
                        color: Style.green
                        font.pixelSize: Style.fontMedium
                        font.bold: true
                    }
                }
            }
        }
    }
}
