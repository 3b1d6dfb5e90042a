import QtQuick
import Brelk.Theme
import Brelk.Sessions
import Brelk.FeedTemplates

// The section of a reply whose round changed files: the round's changes under their summary.
// Its open state lives in the row, so a section made again opens as it was left.
TExpander {
    id: section

    required property FeedRowViewModel row
    readonly property RoundChangesViewModel changes: section.row.roundChanges as RoundChangesViewModel

    objectName: "RoundChanges"
    classes: ["feedSection"]
    implicitWidth: section.headerImplicitWidth
    background: BrelkPalette.surface
    borderColor: BrelkPalette.border
    borderThickness: 1
    radius: 5
    toggle.leftPadding: 9
    toggle.topPadding: 5
    toggle.rightPadding: 9
    toggle.bottomPadding: 5
    header: section.changes ? section.changes.header.text : ""
    headerSource: section.changes ? Qt.resolvedUrl("RoundChangesHeader.qml") : ""
    headerProperties: ({ header: section.changes ? section.changes.header : undefined })
    Accessible.name: section.changes ? section.changes.header.text : ""
    Component.onCompleted: section.expanded = section.row.roundChangesExpanded
    onExpandedChanged: section.row.roundChangesExpanded = section.expanded
    onChangesChanged: content.load()

    Loader {
        id: content
        objectName: "RoundChangesBody"
        width: parent.width
        height: content.item ? (content.item as Item).implicitHeight : 0
        active: section.expanded && section.changes !== null

        function load() {
            if (section.changes)
                content.setSource("RoundChangesContent.qml", { changes: section.changes })
        }
        Component.onCompleted: content.load()
    }
}
