import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Sessions
import Brelk.FeedTemplates

// One reply of the agent: the assistant's badge, the message header, the reply as markdown
// and, when the round changed files, a section with the round's changes under its summary.
// The section's open state lives in the row, so a row built again opens as it was left.
TBorder {
    id: reply

    required property FeedRowViewModel row
    // The session the row belongs to, as the row frame gives it; unused here.
    property SessionTabViewModel session: null
    readonly property RoundChangesViewModel changes: reply.row.roundChanges as RoundChangesViewModel

    objectName: "AgentRow"
    onChangesChanged: content.load()
    classes: ["card"]

    Row {
        width: parent.width
        spacing: 8

        // The badge stays at the top however long the reply is.
        Rectangle {
            objectName: "AssistantBadge"
            width: 24
            height: 24
            color: BrelkPalette.surface
            radius: 6

            TPathIcon {
                anchors.centerIn: parent
                width: 14
                height: 14
                iconKey: "AssistantIcon"
                foreground: BrelkPalette.accent
            }
        }

        ColumnLayout {
            width: parent.width - 24 - 8
            spacing: 2

            MessageHeader {
                Layout.fillWidth: true
                row: reply.row
            }
            SessionMarkdown {
                Layout.fillWidth: true
                // The row's text, its file names turned into links by the view (as replyMarkdown
                // gives them), on a worker when the reply is long.
                markdown: reply.row.text
                formatLinks: true
                agentReply: reply.row.isAgent
            }
            TExpander {
                id: section

                objectName: "RoundChanges"
                Layout.fillWidth: true
                // 10 below the reply with the stack's spacing.
                Layout.topMargin: 8
                classes: ["feedSection"]
                implicitWidth: section.headerImplicitWidth
                visible: reply.row.hasRoundChanges
                background: BrelkPalette.surface
                borderColor: BrelkPalette.border
                borderThickness: 1
                radius: 5
                toggle.leftPadding: 9
                toggle.topPadding: 5
                toggle.rightPadding: 9
                toggle.bottomPadding: 5
                header: reply.changes ? reply.changes.header.text : ""
                headerSource: reply.changes ? Qt.resolvedUrl("RoundChangesHeader.qml") : ""
                headerProperties: ({ header: reply.changes ? reply.changes.header : undefined })
                Accessible.name: reply.changes ? reply.changes.header.text : ""
                Component.onCompleted: section.expanded = reply.row.roundChangesExpanded
                onExpandedChanged: reply.row.roundChangesExpanded = section.expanded

                Loader {
                    id: content
                    objectName: "RoundChangesBody"
                    width: parent.width
                    height: content.item ? (content.item as Item).implicitHeight : 0
                    active: section.expanded && reply.changes !== null

                    function load() {
                        if (reply.changes)
                            content.setSource("RoundChangesContent.qml", { changes: reply.changes })
                    }
                    Component.onCompleted: content.load()
                }
            }
        }
    }
}
