pragma Singleton
import QtQuick 2.15

// The pop-up menu open in the window, if any: hover texts stay hidden while one is open.
QtObject {
    property var openMenu: null

    function opened(menu) { openMenu = menu }
    function closed(menu) {
        if (openMenu === menu)
            openMenu = null
    }
}
