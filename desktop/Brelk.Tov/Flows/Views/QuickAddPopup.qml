pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.FlowViews

// The quick-add popup over the work area: a dimmed backdrop (a press closes it) and a card at
// the top with the search box and the node kinds. Escape closes, Enter adds the selected kind,
// Up and Down move the selection round the list (an empty list leaves them to the box). The
// search box takes the focus whenever the popup opens.
Item {
    id: popup

    required property FlowQuickAddViewModel quickAdd
    property alias searchBox: search
    property alias list: kinds

    visible: popup.quickAdd.isOpen

    // A key pressed in the search box; true when the popup took it.
    function key(k: int): bool {
        if (k === Qt.Key_Escape) {
            popup.quickAdd.isOpen = false
            return true
        }
        if (k === Qt.Key_Return || k === Qt.Key_Enter) {
            if (popup.quickAdd.selectedItem !== undefined && popup.quickAdd.selectedItem !== null)
                (popup.quickAdd.selectCommand as FlowUiCommand).execute(popup.quickAdd.selectedItem)
            return true
        }
        if (k === Qt.Key_Up || k === Qt.Key_Down) {
            var next = FlowGeometry.quickAddStep(kinds.count, popup.quickAdd.indexOf(popup.quickAdd.selectedItem),
                                                 k === Qt.Key_Down)
            if (next < 0) return false
            popup.quickAdd.selectedItem = popup.quickAdd.itemAt(next)
            kinds.positionViewAtIndex(next, ListView.Contain)
            return true
        }
        return false
    }

    Connections {
        target: popup.quickAdd
        function onIsOpenChanged() { if (popup.quickAdd.isOpen) focusLater.restart() }
    }
    // The search box takes the focus once the popup has shown.
    Timer {
        id: focusLater
        interval: 0
        onTriggered: search.forceActiveFocus()
    }

    Rectangle {
        objectName: "QuickAddBackdrop"
        anchors.fill: parent
        color: "#55000000"
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: popup.quickAdd.isOpen = false
            onWheel: (wheel) => wheel.accepted = true
        }
    }

    Rectangle {
        objectName: "QuickAddCard"
        x: Math.max(12, (parent.width - width) / 2)
        y: 24
        width: Math.min(360, parent.width - 24)
        height: Math.min(400, parent.height - 36)
        radius: 8
        color: BrelkPalette.surfaceRaised
        border.color: BrelkPalette.fieldBorder
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            TextField {
                id: search
                objectName: "QuickAddSearch"
                Layout.fillWidth: true
                placeholderText: Tov.text("FlowSearchNodes")
                text: popup.quickAdd.searchText
                Accessible.name: Tov.text("FlowSearchNodes")
                onTextEdited: popup.quickAdd.searchText = text
                Keys.onPressed: (event) => { if (popup.key(event.key)) event.accepted = true }
            }
            ListView {
                id: kinds
                objectName: "QuickAddList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: popup.quickAdd.items
                spacing: 1
                delegate: QuickAddRow {
                    width: kinds.width
                    quickAdd: popup.quickAdd
                    selected: popup.quickAdd.indexOf(popup.quickAdd.selectedItem) === index
                    TapHandler {
                        onDoubleTapped: if (popup.quickAdd.selectedItem) (popup.quickAdd.selectCommand as FlowUiCommand).execute(popup.quickAdd.selectedItem)
                    }
                }
                ScrollBar.vertical: ScrollBar {}
            }
        }
    }
}
