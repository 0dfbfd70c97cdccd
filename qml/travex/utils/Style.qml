pragma Singleton
import QtQuick 2.15

// Colours, type and sizes shared by every screen, so the start screens, the main screen and the dialogs
// look like one program.
QtObject {
    // The bundled typeface (fonts/), loaded once by the root screen.
    readonly property string fontFamily: "DejaVu Sans"

    readonly property color blue: "#358fe3"
    readonly property color blueDark: "#2370b8"
    readonly property color blueHover: "#4a9deb"
    readonly property color startBackground: "#2a7fd0"
    readonly property color startBackgroundLow: "#1d63a8"
    readonly property color lightBlue: "#e9f3fd"
    readonly property color selection: "#d6e8fa"
    readonly property color text: "#2f3a45"
    readonly property color textSoft: "#6b7682"
    readonly property color textOnBlue: "#ffffff"
    readonly property color grey: "#a7afb8"
    readonly property color line: "#dde2e7"
    readonly property color panel: "#f5f7f9"
    readonly property color white: "#ffffff"
    readonly property color red: "#e0443e"
    readonly property color redOnBlue: "#ffd0cc"
    readonly property color errorBackground: "#c7362f"
    readonly property color green: "#36b25c"
    readonly property color online: "#3fc463"
    readonly property color offline: "#b5bcc4"
    readonly property color shade: "#80000000"

    readonly property int fontSmall: 11
    readonly property int fontNormal: 13
    readonly property int fontMedium: 15
    readonly property int fontBig: 18
    readonly property int fontTitle: 22

    readonly property int fieldHeight: 36
    readonly property int buttonHeight: 38
    readonly property int radius: 4
    readonly property int dialogRadius: 8
}
