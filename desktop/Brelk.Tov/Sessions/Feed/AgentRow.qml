import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Sessions
import Brelk.FeedTemplates

// One reply of the agent: the assistant's badge, the message header, the reply as markdown
// and, when the round changed files, a section with the round's changes under its summary
// (RoundChangesSection).
TBorder {
    id: reply

    required property FeedRowViewModel row
    // The session the row belongs to, as the row frame gives it; unused here.
    property SessionTabViewModel session: null

    objectName: "AgentRow"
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
                // Its blocks, when its page made them (a long reply): set before its text.
                prepared: reply.row.preparedMarkdown
                formatLinks: true
                agentReply: reply.row.isAgent
            }
            // Made only for a round that changed files: most replies have no section.
            Loader {
                id: changesSection

                objectName: "RoundChangesSlot"
                Layout.fillWidth: true
                // 10 below the reply with the stack's spacing.
                Layout.topMargin: 8
                visible: reply.row.hasRoundChanges

                function build() {
                    if (reply.row.hasRoundChanges && changesSection.item === null)
                        changesSection.setSource("RoundChangesSection.qml", { row: reply.row })
                }
                Component.onCompleted: changesSection.build()
                Connections {
                    target: reply.row
                    function onRoundChangesChanged() { changesSection.build() }
                }
            }
        }
    }
}
