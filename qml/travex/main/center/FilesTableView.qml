import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import TravexDragNDrop 1.0
import "../../utils"
import "../../utils/TravexUtils.js" as TravexUtils
import ".."

// The file table with its two tabs; the timeline pane takes the right half while it is open. Every row
// number handed to the models is the row as the table shows it (sorted); the file model maps it back.
Item {
    id: tableScreen
    objectName: "filesTableView"

    readonly property var group: mainScreen.groupObj
    // A folder shortcut's files have no timeline: the pane and its tab are a group's.
    readonly property bool inLocation: mainScreen.shownLocation !== null
    readonly property bool timelineShown: mainScreen.isTimeLineActive && !inLocation

    // The table's column -> the file model's role to sort by; the download column does not sort.
    readonly property var sortRoles: [0, -1, 2, 3]
    // Every cell of a row writes on one baseline, whatever its font.
    readonly property int rowHeight: 34
    readonly property int cellFontSize: Style.fontNormal
    readonly property int detailFontSize: Style.fontLabel
    readonly property int cellBaseline: Math.round(rowHeight / 2 + cellFontSize * 0.36)
    property int sortColumn: 0
    property int sortOrder: Qt.AscendingOrder

    function applySort(column, order) {
        sortColumn = column
        sortOrder = order
        travex.fileModelFilter.sort(sortRoles[column], order)
    }
    // A click on a header: the download column downloads the whole folder (on a click only), the others sort.
    function headerClicked(column) {
        if (column === 1) {
            if (!mainScreen.viewIsLocal)
                travex.fileModel.qmlDownloadGroup()
            return
        }
        var order = column === sortColumn ? (sortOrder === Qt.AscendingOrder ? Qt.DescendingOrder : Qt.AscendingOrder)
                                          : sortOrder
        applySort(column, order)
    }

    function selectRow(row) {
        if (row < 0 || row >= table.rowCount)
            return
        table.selection.clear()
        table.selection.select(row)
        table.currentRow = row
        table.positionViewAtRow(row, ListView.Contain)
    }
    function fileAt(row) {
        return travex.fileModel.getAt(row)
    }
    function openRow(row) {
        travex.fileModel.qmlOpenDirectory(row)
        travex.generateActivationChangeEvent()
    }
    function goUp() {
        var row = travex.fileModel.qmlGoUp()
        if (row !== -1)
            selectRow(row)
    }
    function rowMenu(anchorItem, row) {
        mainScreen.openMenu(anchorItem, [
            { "text": qsTr("Download"), "action": function () { travex.fileModel.qmlDownloadFile(row) } },
            { "text": qsTr("Delete"), "danger": true, "action": function () { tableScreen.confirmDelete(row) } },
            { "text": qsTr("Show in folder"), "action": function () { filesViewOpen(mainScreen.currentPath) } },
            { "text": qsTr("Rename"), "action": function () { tableScreen.rename(row) } }
        ])
    }
    // Deleting asks first, naming the file; the file then goes to the trash. The answer acts on the file
    // asked about, wherever the table shows it by then (rows come and go while the question is open).
    function confirmDelete(row) {
        var file = fileAt(row)
        if (!file)
            return
        mainScreen.showMessageBox(qsTr("Move <b>%1</b> to the trash?<br>You can restore it from there.")
                                  .arg(TravexUtils.escapeText(file.name)),
                                  qsTr("Delete"), true, function () {
            var now = rowOf(file)
            if (now !== -1)
                travex.fileModel.qmlRemoveFile(now)
        })
    }
    function rowOf(file) {
        var count = travex.fileModel.qmlCount()
        for (var i = 0; i < count; ++i)
            if (travex.fileModel.getAt(i) === file)
                return i
        return -1
    }
    function filesViewOpen(path) {
        if (path)
            mainScreen.openAddress(TravexUtils.localFileUrl(path))
    }
    function rename(row) {
        mainScreen.openOverlay("../utils/renameFile.qml", {
            "msg": qsTr("Enter new name:"),
            "fileName": travex.fileModel.getFileName(row),
            "acceptFunc": function (name) {
                if (name !== "")
                    travex.fileModel.qmlRenameFile(row, name)
            }
        })
    }
    // Rows chosen in a local folder are copied into the current workgroup.
    function addSelectedRows() {
        if (!group)
            return
        var rows = []
        table.selection.forEach(function (row) { rows.push(row) })
        if (rows.length === 0)
            return
        var g = group
        mainScreen.confirmAddFiles(function () {
            for (var i = 0; i < rows.length; ++i)
                travex.copyFromOtherLocation(g, rows[i])
        })
    }

    Connections {
        target: mainScreen
        function onSelectFileInTable(index) { tableScreen.selectRow(index) }
        function onAddLocalFiles() { tableScreen.addSelectedRows() }
    }

    // ------------------------------------------------------------------ tabs

    Row {
        id: tabs
        anchors { left: parent.left; leftMargin: 14; top: parent.top }
        height: 36
        spacing: 4
        Repeater {
            model: [{ "key": "File List", "label": qsTr("File List") }, { "key": "Timeline", "label": qsTr("Timeline") }]
            delegate: Rectangle {
                objectName: "tab_" + modelData.key
                visible: index === 0 || !tableScreen.inLocation
                readonly property bool active: index === 1 ? tableScreen.timelineShown : !tableScreen.timelineShown
                width: tabText.implicitWidth + 28
                height: 30
                anchors.bottom: parent.bottom
                radius: Style.radius
                color: active ? Style.selection : (tabArea.containsMouse ? Style.lightBlue : "transparent")
                Text {
                    id: tabText
                    anchors.centerIn: parent
                    text: modelData.label
                    color: active ? Style.blueDark : Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: Style.fontNormal
                    font.bold: active
                }
                Rectangle {
                    visible: index === 1 && tableScreen.group && tableScreen.group.timelineModel
                             && tableScreen.group.timelineModel.unreadMsg > 0 && !tableScreen.timelineShown
                    anchors { right: parent.right; top: parent.top; margins: 3 }
                    width: 8
                    height: 8
                    radius: 4
                    color: Style.red
                }
                MouseArea {
                    id: tabArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (index === 1)
                            mainScreen.isTimeLineActive = !mainScreen.isTimeLineActive
                        else if (!tableScreen.inLocation)
                            mainScreen.isTimeLineActive = false
                    }
                }
            }
        }
    }

    // ------------------------------------------------------------------ table

    TableView {
        id: table
        objectName: "fileTable"
        anchors { left: parent.left; top: tabs.bottom; bottom: parent.bottom; topMargin: 4 }
        width: tableScreen.timelineShown ? parent.width / 2 : parent.width
        model: travex.fileModelFilter
        frameVisible: false
        horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
        sortIndicatorVisible: true
        sortIndicatorColumn: tableScreen.sortColumn
        sortIndicatorOrder: tableScreen.sortOrder
        selectionMode: mainScreen.viewIsLocal ? SelectionMode.ExtendedSelection : SelectionMode.SingleSelection
        focus: true
        // "Add files" in a shortcut copies the rows chosen here; the footer says so, or takes no click.
        Connections {
            target: table.selection
            function onSelectionChanged() { mainScreen.localSelectionCount = table.selection.count }
        }
        onRowCountChanged: mainScreen.localSelectionCount = table.selection.count
        // Rows chosen belong to the folder they were chosen in.
        Connections {
            target: travex.fileModel
            function onCurrentItemChanged() {
                table.selection.clear()
                mainScreen.localSelectionCount = 0
            }
        }

        // Every column draws its own cells; the style's text cell would only try to show the item object while
        // a reloaded table sets its columns up.
        itemDelegate: Item {}

        // The table sets these on a header click; the screen decides what the click means and sets them back.
        onSortIndicatorColumnChanged: {
            if (sortIndicatorColumn !== tableScreen.sortColumn) {
                var clicked = sortIndicatorColumn
                sortIndicatorColumn = Qt.binding(function () { return tableScreen.sortColumn })
                tableScreen.headerClicked(clicked)
            }
        }
        onSortIndicatorOrderChanged: {
            if (sortIndicatorOrder !== tableScreen.sortOrder) {
                sortIndicatorOrder = Qt.binding(function () { return tableScreen.sortOrder })
                tableScreen.headerClicked(tableScreen.sortColumn)
            }
        }

        onDoubleClicked: tableScreen.openRow(row)
        Keys.onPressed: {
            if (mainScreen.forwardServiceKey(event)) {
                event.accepted = true
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                if (currentRow >= 0)
                    tableScreen.openRow(currentRow)
                event.accepted = true
            } else if (event.key === Qt.Key_Backspace) {
                tableScreen.goUp()
                event.accepted = true
            } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                var row = currentRow + (event.key === Qt.Key_Up ? -1 : 1)
                if (row >= 0 && row < rowCount)
                    tableScreen.selectRow(row)
                event.accepted = true
            }
        }

        headerDelegate: Rectangle {
            objectName: "header_" + styleData.column
            height: 30
            color: Style.white
            Text {
                anchors { left: parent.left; leftMargin: styleData.column === 0 ? 10 : 6; verticalCenter: parent.verticalCenter }
                text: styleData.value
                color: Style.textSoft
                font.family: Style.fontFamily
                font.pixelSize: Style.fontLabel
                font.bold: styleData.column === tableScreen.sortColumn
            }
            Text {
                visible: styleData.column === tableScreen.sortColumn && styleData.column !== 1
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                text: tableScreen.sortOrder === Qt.AscendingOrder ? "\u25B2" : "\u25BC"
                color: Style.textSoft
                font.pixelSize: 8
            }
            // The download column: a cloud while the folder is not a local one; a click fetches it all.
            Text {
                objectName: "downloadAllIcon"
                visible: styleData.column === 1 && !mainScreen.viewIsLocal
                anchors.centerIn: parent
                text: "\u2601"
                color: styleData.containsMouse ? Style.blue : Style.textSoft
                font.family: Style.fontFamily
                font.pixelSize: 16
            }
            Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Style.line }
        }

        rowDelegate: Rectangle {
            height: tableScreen.rowHeight
            color: styleData.selected ? Style.selection : (styleData.alternate ? Style.rowAlternate : Style.white)
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: {
                    if (styleData.row === undefined || styleData.row < 0 || mainScreen.viewIsLocal)
                        return
                    tableScreen.selectRow(styleData.row)
                    tableScreen.rowMenu(menuAnchor, styleData.row)
                }
                Item { id: menuAnchor; x: parent.mouseX; y: parent.mouseY; width: 1; height: 1 }
            }
        }

        TableViewColumn {
            id: nameColumn
            role: "object"
            title: qsTr("Name")
            // What the other columns leave; a name is cut only when it does not fit in that.
            width: Math.max(110, table.viewport.width - downloadColumn.width - sizeColumn.width - dateColumn.width)
            delegate: Item {
                id: nameCell
                readonly property var file: styleData.value
                // The whole name, for the tooltip, while the cell shows it cut.
                readonly property string tooltip: file && nameText.truncated ? file.name : ""
                objectName: "nameCell_" + (file ? file.name : "")
                KindIcon {
                    anchors { left: parent.left; leftMargin: 7; verticalCenter: parent.verticalCenter }
                    size: 20
                    name: nameCell.file ? nameCell.file.name : ""
                    isDir: nameCell.file ? nameCell.file.isDir : false
                    opacity: nameCell.file && !nameCell.file.isDir && !nameCell.file.isLocal ? 0.6 : 1.0
                }
                Text {
                    id: nameText
                    objectName: "nameText"
                    x: 32
                    y: tableScreen.cellBaseline - baselineOffset
                    width: parent.width - x - 2
                    text: nameCell.file ? nameCell.file.name : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: nameCell.file && (nameCell.file.isLocal || nameCell.file.isDir) ? Style.text : Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: tableScreen.cellFontSize
                }
                MouseArea {
                    id: nameHover
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    hoverEnabled: true
                }
                ToolTip {
                    target: nameHover
                    text: nameCell.tooltip
                }
            }
        }
        TableViewColumn {
            id: downloadColumn
            role: "object"
            title: ""
            width: 38
            resizable: false
            delegate: Item {
                id: downloadCell
                readonly property var file: styleData.value
                readonly property int row: styleData.row
                objectName: "downloadCell_" + (file ? file.name : "")
                // Not local and not fetching: the cloud asks for the file.
                Text {
                    objectName: "downloadIcon"
                    visible: downloadCell.file ? (!downloadCell.file.isLocal && !downloadCell.file.isDownloading) : false
                    anchors.centerIn: parent
                    text: "\u2601"
                    color: cloudArea.containsMouse ? Style.blue : Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: 16
                    MouseArea {
                        id: cloudArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: travex.fileModel.qmlDownloadFile(downloadCell.row)
                    }
                }
                // Fetching: the share done (or a waiting mark before the first byte) and a stop.
                Row {
                    visible: downloadCell.file ? downloadCell.file.isDownloading : false
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        objectName: "downloadProgress"
                        anchors.verticalCenter: parent.verticalCenter
                        text: downloadCell.file && downloadCell.file.progress > 0 ? downloadCell.file.progress + "%" : "\u231B"
                        color: Style.blue
                        font.family: Style.fontFamily
                        font.pixelSize: Style.fontSmall
                    }
                    Text {
                        objectName: "stopDownload"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\u2715"
                        color: stopArea.containsMouse ? Style.red : Style.textSoft
                        font.family: Style.fontFamily
                        font.pixelSize: Style.fontSmall
                        MouseArea {
                            id: stopArea
                            anchors.fill: parent
                            anchors.margins: -4
                            hoverEnabled: true
                            onClicked: travex.qmlStopFile(downloadCell.row)
                        }
                    }
                }
            }
        }
        TableViewColumn {
            id: sizeColumn
            role: "object"
            title: qsTr("Size")
            width: Math.ceil(Math.max(sizeSample.width, sizeTitle.width)) + 12
            delegate: Item {
                Text {
                    objectName: "sizeText_" + (styleData.value ? styleData.value.name : "")
                    x: 6
                    y: tableScreen.cellBaseline - baselineOffset
                    width: parent.width - 6
                    text: styleData.value && !styleData.value.isDir ? styleData.value.size : ""
                    elide: Text.ElideRight
                    color: Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: tableScreen.detailFontSize
                }
            }
        }
        TableViewColumn {
            id: dateColumn
            role: "object"
            title: qsTr("Date Modified")
            width: Math.ceil(Math.max(dateSample.width, dateTitle.width)) + 12
            delegate: Item {
                Text {
                    x: 6
                    y: tableScreen.cellBaseline - baselineOffset
                    width: parent.width - 6
                    text: styleData.value ? styleData.value.modifiedTime : ""
                    elide: Text.ElideRight
                    color: Style.textSoft
                    font.family: Style.fontFamily
                    font.pixelSize: tableScreen.detailFontSize
                }
            }
        }
    }

    // The widest texts the size and date columns show, and their titles: the columns are as wide as these.
    TextMetrics { id: sizeSample; font.family: Style.fontFamily; font.pixelSize: tableScreen.detailFontSize; text: "999 bytes" }
    TextMetrics { id: dateSample; font.family: Style.fontFamily; font.pixelSize: tableScreen.detailFontSize; text: "Wed Sep 30 23:59 2026" }
    TextMetrics { id: sizeTitle; font.family: Style.fontFamily; font.pixelSize: Style.fontLabel; font.bold: true; text: sizeColumn.title }
    TextMetrics { id: dateTitle; font.family: Style.fontFamily; font.pixelSize: Style.fontLabel; font.bold: true; text: dateColumn.title }

    // Files from the desktop dropped on the table go to the current workgroup.
    TravexDropArea {
        id: dropArea
        objectName: "fileDropArea"
        anchors.fill: table
        property bool hovering: false
        onDragEnter: hovering = true
        onDragLeave: hovering = false
        onDrop: {
            hovering = false
            travex.qmlAddFiles(urls)
        }
    }
    Rectangle {
        anchors.fill: table
        visible: dropArea.hovering
        color: Style.dropHighlight
        border.color: Style.blue
        border.width: 2
    }

    // ------------------------------------------------------------------ timeline pane

    Rectangle {
        id: pane
        objectName: "timelinePane"
        visible: tableScreen.timelineShown
        anchors { left: table.right; right: parent.right; top: tabs.bottom; bottom: parent.bottom; topMargin: 4 }
        color: Style.panel
        Rectangle { anchors { left: parent.left; top: parent.top; bottom: parent.bottom } width: 1; color: Style.line }
        Loader {
            anchors.fill: parent
            anchors.leftMargin: 1
            active: tableScreen.timelineShown
            source: tableScreen.group && !tableScreen.group.isLocation ? "Timeline.qml" : ""
        }
        Image {
            visible: !tableScreen.group || tableScreen.group.isLocation
            anchors.centerIn: parent
            source: "../../images/folder.svg"
            sourceSize.width: 96
            sourceSize.height: 96
            opacity: 0.35
        }
    }

    Component.onCompleted: applySort(sortColumn, sortOrder)
}
