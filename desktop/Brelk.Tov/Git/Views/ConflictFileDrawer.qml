pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.GitViews

// The conflicted files of the selected worktree, grouped by folder under a filter, in a panel
// over the right side of the worktree detail (440 wide, or the whole width when less). Escape
// or "Close" closes it and empties the filter; selecting another worktree, or the conflicts
// going away, closes it too.
Rectangle {
    id: drawer

    property QtObject card: null
    readonly property bool isOpen: drawerModel.isOpen

    function open() {
        drawerModel.open()
        if (drawerModel.isOpen) filterInput.forceActiveFocus()
    }
    function close() { drawerModel.close() }

    objectName: "ConflictDrawer"
    visible: drawerModel.isOpen
    width: Math.min(440, parent ? parent.width : 440)
    color: BrelkPalette.surface
    Accessible.role: Accessible.Pane
    Accessible.name: drawerModel.title

    Keys.onEscapePressed: (event) => { drawerModel.close(); event.accepted = true }

    ConflictDrawerModel {
        id: drawerModel
        card: drawer.card
        filter: filterInput.text
        onFilterChanged: if (filterInput.text !== drawerModel.filter) filterInput.text = drawerModel.filter
    }

    // Clicks on the drawer stay in it.
    MouseArea { anchors.fill: parent }

    Rectangle { width: 1; height: parent.height; color: BrelkPalette.border }

    Item {
        x: 15
        y: 14
        width: drawer.width - 29
        height: drawer.height - 28

        Item {
            id: titleRow
            width: parent.width
            height: Math.max(title.implicitHeight, closeButton.implicitHeight)
            TText {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - closeButton.width - 8
                elide: Text.ElideRight
                font: Fonts.interfaceFont(14, 600)
                text: drawerModel.title
            }
            GitToolButton {
                id: closeButton
                objectName: "ConflictDrawerClose"
                anchors.right: parent.right
                text: Tov.text("Close")
                onClicked: drawerModel.close()
            }
        }

        Styled.TextField {
            id: filterInput
            objectName: "PathFilter"
            anchors.top: titleRow.bottom
            anchors.topMargin: 10
            width: parent.width
            placeholderText: Tov.text("GitSearchConflictPaths")
            Keys.onEscapePressed: (event) => { drawerModel.close(); event.accepted = true }
        }

        ListView {
            id: fileList
            objectName: "FileList"
            anchors.top: filterInput.bottom
            anchors.topMargin: 10
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: drawerModel.rows
            ScrollBar.vertical: Styled.ScrollBar {}
            delegate: Item {
                id: row
                required property conflictFileRow modelData
                width: fileList.width
                height: Math.max(24, pathText.y + pathText.implicitHeight + 3)
                TText {
                    id: pathText
                    x: row.modelData.isFolder ? 2 : 14
                    y: row.modelData.isFolder ? 6 : 3
                    width: row.width - x - 2
                    wrapMode: Text.Wrap
                    font: Fonts.monoFont(12, row.modelData.isFolder ? 600 : 400)
                    color: row.modelData.isFolder ? BrelkPalette.mutedText : BrelkPalette.text
                    text: row.modelData.text
                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.modelData.fullPath
                    ToolTip.text: row.modelData.fullPath
                    ToolTip.visible: rowHover.hovered
                    ToolTip.delay: 600
                    HoverHandler { id: rowHover }
                }
            }
        }

        TText {
            objectName: "EmptyResults"
            anchors.top: filterInput.bottom
            anchors.topMargin: 10
            visible: drawerModel.showEmptyResults
            classes: ["muted"]
            text: Tov.text("NoMatches")
        }
    }
}
