pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme
import Brelk.Rail
import Brelk.ShellTemplates
import Brelk.ShellViews

// A session or flow of the rail with its remove button, and below it, indented behind a rule, the
// branch of its running subagents, each drawn by this template again. The remove button shows
// only for a removable entry, and then while the row is under the pointer, holds the focus or is
// the active tab's: the trash for an empty draft, the archive box otherwise.
Column {
    id: branch

    required property railItem entry
    property RailViewModel rail: null
    property ShellPanelBehaviour behaviour: null
    // The entry's running subagents, as many as its live list of children shows.
    readonly property int childCount: childRows.count
    // An empty name is a state the row is not in.
    readonly property var rowStates: [rowHover.hovered ? "row-pointerover" : "",
                                      row.focusWithin ? "row-focus-within" : "",
                                      branch.entry.isActive ? "row-selected" : ""]
    readonly property var removeClasses: branch.entry.canRemove ? ["quiet", "archiveAction", "removable"]
                                                                : ["quiet", "archiveAction"]

    spacing: 0

    Item {
        id: row
        objectName: "SessionRow"
        readonly property bool focusWithin: face.activeFocus || remove.activeFocus
        readonly property var classes: branch.entry.isActive ? ["sessionRow", "selected"] : ["sessionRow"]
        width: branch.width
        implicitHeight: Math.max(face.implicitHeight, remove.visible ? remove.implicitHeight : 0)
        height: implicitHeight

        HoverHandler { id: rowHover }

        RailTemplate {
            id: face
            width: row.width - 28
            height: row.height
            railEntry: branch.entry
            rail: branch.rail
        }

        Styled.Button {
            id: remove
            objectName: "RemoveButton"
            readonly property styleLook removeLook: StyleSheet.look("Button", branch.removeClasses, branch.rowStates, "")
            classes: branch.removeClasses
            x: row.width - 28
            width: 28
            height: row.height
            padding: 5
            visible: remove.removeLook.visible
            Accessible.name: branch.entry.removalName
            ToolTip.text: branch.entry.removalTip
            ToolTip.visible: remove.hovered
            ToolTip.delay: 600
            onClicked: if (branch.behaviour) branch.behaviour.deleteSession(branch.entry)

            contentItem: Item {
                TPathIcon {
                    objectName: "TrashIcon"
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    iconKey: "TrashIcon"
                    foreground: BrelkPalette.mutedText
                    visible: branch.entry.isEmptyDraft
                }
                TPathIcon {
                    objectName: "ArchiveIcon"
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    iconKey: "ArchiveIcon"
                    foreground: BrelkPalette.mutedText
                    visible: !branch.entry.isEmptyDraft
                }
            }
        }
    }

    // The running subagents, one level deeper.
    Item {
        objectName: "RailBranch"
        visible: branch.childCount > 0
        width: branch.width
        height: visible ? children_.implicitHeight : 0

        Rectangle { x: 14; width: 1; height: parent.height; color: BrelkPalette.border }

        Column {
            id: children_
            x: 20
            width: parent.width - 20
            Repeater {
                id: childRows
                model: branch.entry.children
                delegate: Loader {
                    id: nested
                    required property railItem item
                    width: children_.width
                    Component.onCompleted: nested.setSource(Qt.resolvedUrl("RailBranchTemplate.qml"),
                                                            { entry: nested.item, rail: branch.rail, behaviour: branch.behaviour })
                }
            }
        }
    }
}
