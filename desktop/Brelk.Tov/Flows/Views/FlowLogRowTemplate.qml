import QtQuick
import Brelk as Styled
import QtQuick.Layouts
import Brelk.Theme
import Brelk.FlowViews

// One run event: its level at the top left in monospace, then the node's name as the canvas
// shows it (when the event has a node) over the wrapping message; pressing it selects the node.
Styled.Button {
    id: r

    required property var modelData
    required property FlowTabViewModel tab
    readonly property flowRunLogLine row: FlowRows.log(r.modelData)

    classes: ["rail"]
    leftPadding: 6; rightPadding: 6; topPadding: 4; bottomPadding: 4
    text: r.row.message
    Accessible.name: r.row.level + " " + r.row.message
    onClicked: (r.tab.selectNodeByIdCommand as FlowUiCommand).execute(r.row.nodeId)
    contentItem: RowLayout {
        spacing: 6
        TText {
            Layout.alignment: Qt.AlignTop
            classes: ["muted"]
            text: r.row.level
            font: Fonts.monoFont(11)
        }
        Column {
            Layout.fillWidth: true
            spacing: 1
            TText {
                visible: r.row.hasNodeId
                classes: ["muted"]
                text: r.row.hasNodeId ? r.tab.nodeName(r.row.nodeId) : ""
                font: Fonts.interfaceFont(10)
            }
            TText {
                width: parent.width
                text: r.row.message
                font: Fonts.interfaceFont(12)
                wrapMode: Text.Wrap
            }
        }
    }
}
