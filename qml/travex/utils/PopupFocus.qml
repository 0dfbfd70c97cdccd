import QtQuick 2.15
import "."

// A pop-up menu's keys: where they went before it opened, so they go back there when it closes, and the
// menu's turn as the one PopupState knows is open.
QtObject {
    // The menu PopupState is told about.
    property var popup: null
    property var focusBefore: null

    // Before the menu shows: the item that has the keys now.
    function keep(window) {
        focusBefore = window ? window.activeFocusItem : null
    }
    // Once it shows: it is the open menu and takes the keys with keysItem.
    function opened(keysItem) {
        PopupState.opened(popup)
        keysItem.forceActiveFocus()
    }
    // Once it is hidden: the keys go back where they were when the menu still held them (keysItem).
    function closed(keysItem) {
        PopupState.closed(popup)
        if (focusBefore && keysItem.activeFocus)
            focusBefore.forceActiveFocus()
        focusBefore = null
    }
}
