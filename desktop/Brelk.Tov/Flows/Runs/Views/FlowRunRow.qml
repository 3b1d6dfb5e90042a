import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.FlowRunViews

// One finished run in a history: the flow's name over its start time, the source and the state
// (in the error colour when it failed); pressing it opens the run.
RunCommandButton {
    id: row

    required property activeRunItem modelData
    required property FlowRunHistoryViewModel history

    classes: ["rail"]
    leftPadding: 8; rightPadding: 8; topPadding: 6; bottomPadding: 6
    command: row.history.openCommand
    parameter: row.modelData
    text: row.modelData.flowName
    Accessible.name: row.modelData.flowName + ", " + row.modelData.stateLabel + ", " + row.modelData.sourceLabel
    Accessible.description: row.modelData.startedLabel

    contentItem: GridLayout {
        columns: 3
        columnSpacing: 12
        rowSpacing: 0
        TText {
            Layout.row: 0
            Layout.column: 0
            Layout.fillWidth: true
            text: row.modelData.flowName
            font: Fonts.interfaceFont(14, 600)
            elide: Text.ElideRight
        }
        TText {
            Layout.row: 1
            Layout.column: 0
            Layout.fillWidth: true
            classes: ["muted"]
            text: row.modelData.startedLabel
            font: Fonts.interfaceFont(11)
            elide: Text.ElideRight
        }
        TText {
            Layout.row: 0
            Layout.column: 1
            Layout.rowSpan: 2
            Layout.alignment: Qt.AlignVCenter
            classes: ["muted"]
            text: row.modelData.sourceLabel
        }
        TText {
            Layout.row: 0
            Layout.column: 2
            Layout.rowSpan: 2
            Layout.alignment: Qt.AlignVCenter
            classes: row.modelData.isFailed ? ["error"] : []
            text: row.modelData.stateLabel
        }
    }
}
