import QtQuick
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.FeedTemplates

// The opened body of a tool call: the full request and, once there is one, the response with
// the files changed during the command and the raw output.
Column {
    id: body

    required property FeedRowViewModel row

    topPadding: 4
    leftPadding: 26
    rightPadding: 8
    bottomPadding: 8
    spacing: 8

    TBorder {
        objectName: "ToolRequest"
        width: body.width - body.leftPadding - body.rightPadding
        classes: ["card"]

        Column {
            width: parent.width
            spacing: 4

            TText {
                classes: ["toolCaption"]
                text: Tov.text("ToolRequest")
            }
            TSelectableText {
                objectName: "RequestText"
                width: parent.width
                classes: ["mono"]
                text: body.row.text
            }
        }
    }
    TBorder {
        objectName: "ToolResponse"
        width: body.width - body.leftPadding - body.rightPadding
        classes: ["card", "toolResponse"]
        visible: body.row.hasToolResponse

        Column {
            width: parent.width
            spacing: 4

            TText {
                classes: ["toolCaption"]
                text: Tov.text("ToolResponse")
            }
            Column {
                objectName: "ToolChanges"
                width: parent.width
                visible: body.row.hasFileChanges

                Repeater {
                    model: body.row.changes

                    CommandFileChange {
                        required property var modelData
                        width: parent ? parent.width : 0
                        change: modelData
                    }
                }
            }
            TSelectableText {
                objectName: "RawOutput"
                width: parent.width
                classes: ["mono"]
                text: body.row.rawOutput
                visible: body.row.hasRawOutput
            }
        }
    }
}
