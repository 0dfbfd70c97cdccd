import QtQuick 2.15
import "../utils"

// The blue area under the start screens' header.
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0.0; color: Style.startBackground }
        GradientStop { position: 1.0; color: Style.startBackgroundLow }
    }
}
