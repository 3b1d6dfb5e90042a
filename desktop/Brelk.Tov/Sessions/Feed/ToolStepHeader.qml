import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Sessions

// The header line of a tool call: the state mark, the command's first line, the state word
// until the call completes and the first changed files.
RowLayout {
    id: header

    required property FeedRowViewModel row

    spacing: 8

    TPathIcon {
        objectName: "ToolMark"
        Layout.preferredWidth: 14
        Layout.preferredHeight: 14
        classes: header.row.toolFailed ? ["toolMark", "running", "error"]
               : header.row.toolCompleted ? ["toolMark", "running", "done"]
               : header.row.toolCancelled ? ["toolMark", "running", "cancelled"]
               : ["toolMark", "running"]
    }
    TText {
        objectName: "CommandPreview"
        Layout.fillWidth: true
        text: header.row.commandPreview
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    TText {
        objectName: "ToolStatus"
        classes: header.row.toolCancelled || header.row.toolWaiting ? ["muted", "asking"]
               : header.row.toolFailed ? ["muted", "error"] : ["muted"]
        text: header.row.toolStatus
        visible: !header.row.toolCompleted
    }
    TText {
        objectName: "ChangeSummary"
        Layout.maximumWidth: 220
        classes: ["muted", "toolChangeSummary"]
        text: header.row.changeSummary
        elide: Text.ElideRight
        maximumLineCount: 1
        visible: header.row.changeSummary !== ""
    }
}
