pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme
import Brelk.Rail
import Brelk.ShellViews

// One node of the project tree: a folder opens and closes (reading its children the first time)
// and shows them one level deeper behind a rule; a file is a button that selects it; a folder that
// could not be read shows why under it. The placeholder a folder holds until it is read shows
// nothing.
Column {
    id: row

    required property ProjectFileNodeViewModel node
    property ShellPanelBehaviour behaviour: null

    visible: !row.node.isPlaceholder

    TExpander {
        id: folder
        objectName: "FolderRow"
        width: row.width
        visible: row.node.isDirectory
        classes: ["railSection", "treeFolder"]
        expanded: row.node.isExpanded
        onExpandedChanged: if (row.node.isExpanded !== folder.expanded) row.node.isExpanded = folder.expanded
        toggle.leftPadding: 4
        toggle.rightPadding: 4
        toggle.topPadding: 1
        toggle.bottomPadding: 1
        toggle.implicitHeight: 26
        toggle.ToolTip.text: row.node.relativePath
        toggle.ToolTip.visible: folder.toggle.hovered
        toggle.ToolTip.delay: 600
        Accessible.name: row.node.name

        Item {
            width: folder.width
            height: inner.implicitHeight
            Rectangle { x: 9; width: 1; height: parent.height; color: BrelkPalette.border }
            Column {
                id: inner
                x: 14
                width: parent.width - 14
                Repeater {
                    model: folder.expanded ? row.node.children : null
                    delegate: Loader {
                        id: nested
                        required property ProjectFileNodeViewModel node
                        width: inner.width
                        Component.onCompleted: nested.setSource(Qt.resolvedUrl("ProjectFileNodeTemplate.qml"),
                                                                { node: nested.node, behaviour: row.behaviour })
                    }
                }
            }
        }
    }

    // The folder's label, over its toggle after the chevron.
    TreeEntryLabel {
        parent: folder.toggle
        x: folder.toggle.leftPadding + 18
        width: folder.toggle.width - x - folder.toggle.rightPadding
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        node: row.node
        visible: row.node.isDirectory
    }

    Styled.Button {
        objectName: "FileRow"
        width: row.width
        visible: row.node.showAsFile
        classes: row.node.isSelected ? ["rail", "railItem", "treeFile", "active"] : ["rail", "railItem", "treeFile"]
        leftPadding: 20
        rightPadding: 4
        topPadding: 1
        bottomPadding: 1
        implicitHeight: Math.max(26, implicitContentHeight + 2)
        Accessible.name: row.node.accessibleName
        // The Git mark is read out with the name.
        Accessible.description: row.node.hasGitStatus ? row.node.gitStatusCode : ""
        ToolTip.text: row.node.relativePath
        ToolTip.visible: hovered
        ToolTip.delay: 600
        onClicked: if (row.behaviour) row.behaviour.selectFileNode(row.node)
        contentItem: TreeEntryLabel { node: row.node }
    }

    TText {
        x: 22
        width: row.width - 26
        bottomPadding: 3
        classes: ["error"]
        text: row.node.loadError
        visible: row.node.loadError.length > 0
        wrapMode: Text.Wrap
    }
}
