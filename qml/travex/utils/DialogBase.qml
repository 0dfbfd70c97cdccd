import QtQuick 2.15
import "."
import "TravexUtils.js" as TravexUtils

// The frame of every dialog: a shade over the screen that swallows clicks, and a white rounded box in the
// middle. A dialog lives in the main screen's overlay loader and closes by emptying it (close()); shown in
// any other parent it only hides itself.
FocusScope {
    id: dialog

    property int boxWidth: 320
    property int boxHeight: 190
    // Where the box sits; negative: centred.
    property real boxX: -1
    property real boxY: -1
    // A click on the shade closes the dialog.
    property bool closeOnOutsideClick: true
    property color shadeColor: Style.shade
    property alias box: box
    default property alias content: boxContent.data

    signal closed()

    width: parent ? parent.width : boxWidth
    height: parent ? parent.height : boxHeight
    focus: true

    // A dialog takes the keyboard when it opens (the field of the dialog that has one).
    Component.onCompleted: forceActiveFocus()

    function close() {
        if (!visible)
            return
        visible = false
        closed()
        var holder = parent
        var self = dialog
        // Deferred: the dialog is usually closed from one of its own handlers.
        Qt.callLater(function () {
            if (holder && holder.item === self) {
                holder.sourceComponent = undefined
                holder.source = ""
            }
        })
    }

    Keys.onPressed: {
        if (TravexUtils.forwardServiceKey(typeof travex !== "undefined" ? travex : null, event)) {
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            dialog.close()
        }
    }

    Rectangle {
        id: shade
        anchors.fill: parent
        color: dialog.shadeColor

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onClicked: {
                if (dialog.closeOnOutsideClick)
                    dialog.close()
            }
            onWheel: wheel.accepted = true
        }
    }

    Rectangle {
        id: box
        objectName: dialog.objectName.length ? dialog.objectName + "Box" : "dialogBox"
        x: dialog.boxX >= 0 ? dialog.boxX : Math.round((dialog.width - width) / 2)
        y: dialog.boxY >= 0 ? dialog.boxY : Math.round((dialog.height - height) / 2)
        width: dialog.boxWidth
        height: dialog.boxHeight
        radius: Style.dialogRadius
        color: Style.white
        border.color: Style.popupBorder
        border.width: 1

        // Clicks inside the box stay in the dialog.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Item {
            id: boxContent
            anchors.fill: parent
            anchors.margins: 20
        }
    }
}
