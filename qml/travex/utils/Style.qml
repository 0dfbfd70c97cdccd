pragma Singleton
import QtQuick 2.15

// The one place for the colours, type, sizes and spacing of every screen: the start screens, the main
// screen, its panels and the dialogs all draw from here, so they look like one program.
QtObject {
    // The bundled typeface (fonts/), loaded once by the root screen.
    readonly property string fontFamily: "DejaVu Sans"

    // Colours.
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
    readonly property color panelHeader: "#8a949c"
    readonly property color grey: "#a7afb8"
    readonly property color line: "#dde2e7"
    readonly property color panel: "#f5f7f9"
    readonly property color rowAlternate: "#fafbfc"
    readonly property color white: "#ffffff"
    readonly property color red: "#e0443e"
    readonly property color redOnBlue: "#ffd0cc"
    readonly property color green: "#36b25c"
    readonly property color star: "#f0b64b"
    readonly property color online: "#3fc463"
    readonly property color offline: "#b5bcc4"
    readonly property color timelineOther: "#eef5fc"
    // Over the window behind a dialog, behind the search results, over what a box pairing blocks.
    readonly property color shade: "#59000000"
    readonly property color shadeLight: "#33000000"
    readonly property color veil: "#55ffffff"
    readonly property color popupBorder: "#30000000"
    readonly property color dropHighlight: "#1a358fe3"
    readonly property color avatarBackground: "#c9d6e2"
    readonly property color tooltip: "#333a40"

    // Type.
    readonly property int fontSmall: 11
    readonly property int fontLabel: 12
    readonly property int fontNormal: 13
    readonly property int fontMedium: 15
    readonly property int fontBig: 18
    readonly property int fontHeading: 20
    readonly property int fontTitle: 22

    // Sizes.
    readonly property int fieldHeight: 36
    readonly property int buttonHeight: 38
    // Buttons inside a row of a list (answers to a notification, adding a contact).
    readonly property int compactButtonHeight: 28
    readonly property int rowHeight: 36
    readonly property int iconSize: 24
    readonly property int radius: 4
    readonly property int dialogRadius: 8

    // Spacing.
    readonly property int spacingSmall: 6
    readonly property int spacing: 10
    readonly property int spacingLarge: 20
    // Room between a dialog's edge and its content, and between a screen's edge and its title.
    readonly property int padding: 20
}
