pragma ComponentBehavior: Bound

import QtQuick
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.FlowRunViews

// The run a user opened: its flow's name, start, source, state and time, its id, its error,
// its result, then its log rows with Show more. Every text from the host is plain text and
// shows whole.
Column {
    id: details

    required property FlowRunDetailsViewModel runDetails
    readonly property activeRunItem run: details.runDetails.item

    spacing: 6

    TText {
        width: parent.width
        classes: ["heading"]
        text: details.run.flowName
        wrapMode: Text.Wrap
    }
    Flow {
        width: parent.width
        spacing: 12
        TText { text: details.run.startedLabel }
        TText { text: details.run.sourceLabel }
        TText {
            classes: details.run.isFailed ? ["error"] : []
            text: details.run.stateLabel
        }
        TText {
            classes: ["muted"]
            text: details.run.timeLabel
        }
    }
    TSelectableText {
        objectName: "runId"
        width: parent.width
        color: BrelkPalette.mutedText
        text: details.run.runId
    }
    TSelectableText {
        objectName: "runError"
        width: parent.width
        visible: details.run.hasError
        classes: ["error"]
        wrapMode: TextEdit.Wrap
        text: details.run.error
    }
    Column {
        objectName: "resultBlock"
        width: parent.width
        visible: details.run.run.hasResult
        spacing: 4
        TText {
            classes: ["toolCaption"]
            text: Tov.text("FlowRunResult")
        }
        TSelectableText {
            objectName: "resultText"
            width: parent.width
            font: Fonts.monoFont(12)
            wrapMode: TextEdit.WrapAnywhere
            text: details.runDetails.resultText
        }
    }
    TText {
        classes: ["toolCaption"]
        text: Tov.text("FlowLogTab")
    }
    TText {
        objectName: "logFault"
        width: parent.width
        visible: details.runDetails.fault !== ""
        classes: ["error"]
        text: details.runDetails.fault
        wrapMode: Text.Wrap
        Accessible.name: Tov.text("Error")
        Accessible.description: text
    }
    TText {
        objectName: "noLogs"
        width: parent.width
        visible: details.runDetails.showEmptyLogs
        classes: ["muted"]
        text: Tov.text("FlowNoLogs")
        wrapMode: Text.Wrap
    }
    Column {
        objectName: "logRows"
        width: parent.width
        Repeater {
            model: details.runDetails.logs
            delegate: FlowRunLogRow {
                width: details.width
                runDetails: details.runDetails
            }
        }
    }
    RunCommandButton {
        objectName: "moreLogs"
        visible: details.runDetails.hasMore
        classes: ["quiet"]
        text: Tov.text("RunHistoryMore")
        command: details.runDetails.moreLogsCommand
    }
}
