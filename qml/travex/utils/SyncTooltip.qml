import QtQuick 2.15
import "."

// How the current group is kept: on the box, or whenever its members are online. Any click closes it.
DialogBase {
    id: dialog
    objectName: "syncTooltip"

    // The group shown; null reads as a group without a box.
    property var group: null
    readonly property bool onBox: group ? group.HasStorage === true : false
    // Where the box points from (the storage icon), in the dialog's coordinates; negative: centred.
    property real anchorX: -1
    property real anchorY: -1

    boxWidth: 250
    boxHeight: 96
    shadeColor: "transparent"

    boxX: anchorX < 0 ? -1 : Math.max(8, Math.min(anchorX - boxWidth / 2, width - boxWidth - 8))
    boxY: anchorY < 0 ? -1 : Math.max(8, Math.min(anchorY + 8, height - boxHeight - 8))

    MouseArea {
        anchors.fill: parent
        anchors.margins: -20
        onClicked: dialog.close()
    }

    Column {
        width: parent.width
        spacing: 12

        Repeater {
            model: [
                { "label": qsTr("Synced to Dazavizav"), "icon": "../images/dazavizav.svg", "on": dialog.onBox, "name": "syncToBox" },
                { "label": qsTr("Synced when available"), "icon": "../images/computer_blue.svg", "on": !dialog.onBox, "name": "syncWhenAvailable" }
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
