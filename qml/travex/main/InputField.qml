import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "Look.js" as Look

// A one-line text field of the panels: Return is reported as accepted whatever a validator thinks, and keys
// of the hidden service sequence still reach the main screen.
TextField {
    id: field
    signal returnPressed()
    height: 32
    font.family: Look.font
    font.pixelSize: 13
    style: TextFieldStyle {
        textColor: Look.text
        placeholderTextColor: Look.textMuted
        background: Rectangle {
            radius: 3
            color: "white"
            border.color: field.activeFocus ? Look.accent : Look.line
        }
    }
    Keys.onPressed: {
        if (mainScreen.forwardServiceKey(event)) {
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            field.returnPressed()
            event.accepted = true
        }
    }
}
