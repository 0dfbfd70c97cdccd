import QtQuick 2.15
import QtGraphicalEffects 1.15
import "../utils"

// Shown while a remembered session is restored or a request runs: the logo breathing with a glow, "Please
// wait..." and a strip of three blocks sliding across.
Item {
    id: splash

    property bool running: true

    Column {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -20
        spacing: 26

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 120
            height: 120

            Image {
                id: logo
                anchors.centerIn: parent
                source: "../images/logo.svg"
                sourceSize.width: 96
                sourceSize.height: 96
                visible: false
            }

            Glow {
                id: glow
                objectName: "splashGlow"
                anchors.fill: logo
                source: logo
                color: Style.white
                radius: 0
                spread: 0
                samples: 19
                cached: false
            }

            // Without effect support (software rendering) the glow draws nothing; the logo itself stays.
            Image {
                anchors.centerIn: parent
                source: "../images/logo.svg"
                sourceSize.width: 96
                sourceSize.height: 96
                z: -1
            }

            SequentialAnimation {
                objectName: "splashGlowAnimation"
                running: splash.running
                loops: Animation.Infinite
                ParallelAnimation {
                    NumberAnimation { target: glow; property: "radius"; from: 0; to: 9; duration: 800; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: glow; property: "spread"; from: 0; to: 0.5; duration: 800; easing.type: Easing.InOutQuad }
                }
                PauseAnimation { duration: 250 }
                ParallelAnimation {
                    NumberAnimation { target: glow; property: "radius"; from: 9; to: 0; duration: 800; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: glow; property: "spread"; from: 0.5; to: 0; duration: 800; easing.type: Easing.InOutQuad }
                }
                PauseAnimation { duration: 250 }
            }
        }

        Text {
            objectName: "splashText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Please wait...")
            color: Style.textOnBlue
            font.family: Style.fontFamily
            font.pixelSize: Style.fontMedium + 1
        }

        BusyStrip {
            objectName: "splashProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 180
            color: Qt.rgba(1, 1, 1, 0.18)
            blockColor: Style.white
            running: splash.running
        }
    }
}
