import QtQuick 2.15
import "."
import "TravexUtils.js" as TravexUtils

// A one-line text field of the screens. Return and Enter always reach submitted(), whatever a validator
// thinks of the text, so a screen can say what is wrong; keys of the hidden service sequence go to the
// core instead of into the text.
FocusScope {
    id: root

    property alias text: input.text
    property string placeholderText
    property alias echoMode: input.echoMode
    property alias validator: input.validator
    property alias maximumLength: input.maximumLength
    property alias readOnly: input.readOnly
    property alias acceptableInput: input.acceptableInput
    property alias input: input
    property int fontPixelSize: Style.fontNormal
    // Room at the left and right of the text (an icon may sit there).
    property int leftInset: 10
    property int rightInset: 10

    signal submitted()

    implicitWidth: 260
    implicitHeight: Style.fieldHeight
    opacity: enabled ? 1 : 0.6

    function selectAll() { input.selectAll() }
    function clear() { input.text = "" }

    Rectangle {
        anchors.fill: parent
        radius: Style.radius
        color: Style.white
        border.color: input.activeFocus ? Style.blue : Style.line
        border.width: input.activeFocus ? 2 : 1
    }

    TextInput {
        id: input
        objectName: root.objectName.length ? root.objectName + "Input" : "input"
        anchors.fill: parent
        leftPadding: root.leftInset
        rightPadding: root.rightInset
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        focus: true
        selectByMouse: true
        font.family: Style.fontFamily
        font.pixelSize: root.fontPixelSize
        color: Style.text
        selectionColor: Style.blue
        passwordCharacter: "\u2022"

        Keys.onPressed: {
            if (TravexUtils.forwardServiceKey(typeof travex !== "undefined" ? travex : null, event)) {
                event.accepted = true
                return
            }
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                root.submitted()
            }
        }
    }

    Text {
        objectName: root.objectName.length ? root.objectName + "Placeholder" : "placeholder"
        anchors.fill: parent
        leftPadding: root.leftInset + 1
        rightPadding: root.rightInset
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: root.placeholderText
        visible: input.text.length === 0 && input.preeditText.length === 0
        font.family: Style.fontFamily
        font.pixelSize: root.fontPixelSize
        color: Style.grey
    }
}
