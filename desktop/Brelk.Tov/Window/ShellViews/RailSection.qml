import QtQuick
import Brelk.Theme

// A group of the rail's Agents pane: a rule above, the collapsible section with its header, and
// its action buttons at the top right over the header.
TBorder {
    id: group

    property string header: ""
    property bool expanded: true
    default property alias content: body.data
    property alias actions: actionRow.data

    // The user opened or closed the section.
    signal expandedEdited(bool expanded)

    classes: ["railGroup"]
    width: parent ? parent.width : 0

    Item {
        width: group.width
        height: expander.implicitHeight

        TExpander {
            id: expander
            width: parent.width
            classes: ["railSection", "withActions"]
            header: group.header
            expanded: group.expanded
            onExpandedChanged: if (expander.expanded !== group.expanded) group.expandedEdited(expander.expanded)

            Column {
                id: body
                x: 22
                width: expander.width - 22
                topPadding: 1
                bottomPadding: 2
            }
        }
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 0
            anchors.top: parent.top
            spacing: 2
        }
    }
}
