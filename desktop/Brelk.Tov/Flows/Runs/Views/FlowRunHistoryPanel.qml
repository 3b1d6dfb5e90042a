pragma ComponentBehavior: Bound

import QtQuick
import Brelk.Theme
import Brelk.Navigation
import Brelk.FlowRunViews

// A run history: "Recent runs", the error of the last page read, then either the finished
// runs with Show more, or the opened run with Back (and Edit flow, where the history can open
// flows) over its details.
Column {
    id: panel

    required property FlowRunHistoryViewModel model

    spacing: 8

    TText {
        classes: ["toolCaption"]
        text: Tov.text("RecentRunsHeading")
    }
    TText {
        objectName: "historyFault"
        width: parent.width
        visible: panel.model.fault !== ""
        classes: ["error"]
        text: panel.model.fault
        wrapMode: Text.Wrap
        Accessible.name: Tov.text("Error")
        Accessible.description: text
    }

    // The list.
    Column {
        objectName: "runList"
        width: parent.width
        visible: !panel.model.hasDetails
        spacing: 6
        TText {
            objectName: "noRuns"
            width: parent.width
            visible: !panel.model.hasRuns
            classes: ["muted"]
            text: Tov.text("NoRecentRuns")
            wrapMode: Text.Wrap
        }
        Column {
            width: parent.width
            Repeater {
                model: panel.model.runs
                delegate: FlowRunRow {
                    width: panel.width
                    history: panel.model
                }
            }
        }
        RunCommandButton {
            objectName: "moreRuns"
            visible: panel.model.hasMore
            classes: ["quiet"]
            text: Tov.text("RunHistoryMore")
            command: panel.model.moreCommand
        }
    }

    // The opened run.
    Column {
        objectName: "runDetails"
        width: parent.width
        visible: panel.model.hasDetails
        spacing: 8
        Row {
            spacing: 6
            RunCommandButton {
                objectName: "back"
                classes: ["quiet"]
                text: Tov.text("Back")
                command: panel.model.closeCommand
            }
            RunCommandButton {
                objectName: "editFlow"
                visible: panel.model.canEditFlow
                classes: ["quiet"]
                text: Tov.text("RoutineEditFlow")
                command: panel.model.editSelectedFlowCommand
            }
        }
        Repeater {
            model: panel.model.details ? [panel.model.details] : []
            delegate: FlowRunDetails {
                required property FlowRunDetailsViewModel modelData
                width: panel.width
                runDetails: modelData
            }
        }
    }
}
