import QtQuick 2.15
import "qrc:/qml/travex/utils"

// Opens the screens' dialogs in an overlay loader as the main screen does, with accept functions that
// record what they were given, so a test can drive each dialog on its own.
Rectangle {
    id: host
    objectName: "dialogHost"
    width: 800
    height: 600
    color: "#f5f7f9"

    property int acceptCount: 0
    property var acceptedValues: []
    // What the recording accept function answers (AddMessageView closes only on true).
    property bool acceptAnswer: true
    readonly property bool dialogOpen: overlay.item !== null

    function record(value) {
        acceptCount = acceptCount + 1
        var list = acceptedValues.slice()
        list.push(value === undefined ? "" : String(value))
        acceptedValues = list
        return acceptAnswer
    }

    function open(file, properties) {
        acceptCount = 0
        acceptedValues = []
        var props = properties || {}
        props["acceptFunc"] = function (value) { return host.record(value) }
        overlay.setSource("qrc:/qml/travex/utils/" + file, props)
        return overlay.item !== null
    }

    // The dialogs that take no accept function.
    function openPlain(file, properties) {
        overlay.setSource("qrc:/qml/travex/utils/" + file, properties || {})
        return overlay.item !== null
    }

    function openEmailDialog() {
        acceptCount = 0
        acceptedValues = []
        overlay.setSource("qrc:/qml/travex/utils/AddMessageView.qml", {
            "msg": "Add contact",
            "fieldText": "Enter contact email...",
            "btnText": "Invite",
            "validator": emailValidator,
            "acceptFunc": function (text) {
                host.record(text)
                return /^[a-zA-Z0-9._-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,6}$/.test(text)
            }
        })
        return overlay.item !== null
    }

    RegExpValidator {
        id: emailValidator
        regExp: /^[a-zA-Z0-9._-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,6}$/
    }

    Loader {
        id: overlay
        objectName: "overlayLoader"
        anchors.fill: parent
        focus: true
    }
}
