import QtQuick
import Brelk as Styled
import QtQuick.Layouts
import Brelk.Theme
import Brelk.FlowViews

// One validation result: its severity in weight 600, a three-space gap, its message, wrapping;
// pressing it selects the node it names.
Styled.Button {
    id: r

    required property var modelData
    required property FlowTabViewModel tab
    readonly property flowValidationEntry row: FlowRows.validation(r.modelData)

    classes: ["rail"]
    leftPadding: 4; rightPadding: 4; topPadding: 3; bottomPadding: 3
    text: r.row.severity + "   " + r.row.message
    Accessible.name: r.text
    onClicked: (r.tab.selectNodeByIdCommand as FlowUiCommand).execute(r.row.nodeId)
    readonly property TextMetrics gap: TextMetrics {
        font: Fonts.interfaceFont(12)
        text: "   "
    }
    contentItem: RowLayout {
        spacing: r.gap.advanceWidth
        TText {
            Layout.alignment: Qt.AlignTop
            text: r.row.severity
            font: Fonts.interfaceFont(12, 600)
        }
        TText {
            Layout.fillWidth: true
            text: r.row.message
            font: Fonts.interfaceFont(12)
            wrapMode: Text.Wrap
        }
    }
}
