import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.FlowViews

// One trigger of the flow: kind and concurrency in the words of the lists, spec as stored, the auto-pause notice, and
// "Run now" and "Delete" at the right.
TBorder {
    id: r

    required property var modelData
    required property FlowAutomationViewModel automation
    readonly property flowTriggerViewItem row: FlowRows.trigger(r.modelData)

    classes: ["inset"]
    height: implicitHeight

    RowLayout {
        width: parent.width
        spacing: 6
        Column {
            Layout.fillWidth: true
            spacing: 2
            Flow {
                width: parent.width
                spacing: 6
                TText { text: r.automation.kindLabel(r.row.kind); font: Fonts.interfaceFont(12, 600) }
                TText { text: r.row.spec; font: Fonts.monoFont(12) }
                TText { classes: ["muted"]; text: r.automation.concurrencyLabel(r.row.concurrency); font: Fonts.interfaceFont(11) }
            }
            TText {
                visible: r.row.autoPaused
                classes: ["asking"]
                text: Tov.text("TriggerAutoPaused")
                font: Fonts.interfaceFont(11)
            }
        }
        Row {
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            FlowToolButton {
                classes: ["quiet"]
                text: Tov.text("TriggerRunNow")
                command: r.automation.runTriggerNowCommand
                parameter: r.modelData
            }
            FlowToolButton {
                classes: ["quiet"]
                text: Tov.text("Delete")
                command: r.automation.deleteTriggerCommand
                parameter: r.modelData
            }
        }
    }
}
