import QtQuick 2.15

// Placeholder start screen: sizes and shows the window as the start screens will.
Item {
    width: 400
    height: 540

    Component.onCompleted: {
        myResizer.resize(400, 540)
        myResizer.show()
    }
}
