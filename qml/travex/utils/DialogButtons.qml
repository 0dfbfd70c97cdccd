import QtQuick 2.15
import "."

// The button row at the bottom right of a dialog.
Row {
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    spacing: 10
}
