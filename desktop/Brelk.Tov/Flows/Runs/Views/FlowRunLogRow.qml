import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.FlowRunViews

// One log row of a run: its level, then its node's name as the editor shows it (when the row
// has a node, even an empty one) over the message as selectable text that wraps.
RowLayout {
    id: row

    required property flowRunLogLine modelData
    // The run's details, which name the row's node once the run's flow was read; the id until
    // then, and without them.
    property FlowRunDetailsViewModel runDetails: null

    spacing: 8
    Accessible.role: Accessible.ListItem
    Accessible.name: row.modelData.level + " " + row.modelData.message

    TText {
        Layout.alignment: Qt.AlignTop
        classes: ["muted"]
        text: row.modelData.level
        font: Fonts.interfaceFont(11)
    }
    Column {
        Layout.fillWidth: true
        Layout.bottomMargin: 4
        spacing: 1
        TText {
            width: parent.width
            visible: row.modelData.hasNodeId
            classes: ["muted"]
            text: row.runDetails && row.runDetails.nodeNamesRead >= 0 ? row.runDetails.nodeName(row.modelData.nodeId)
                                                                       : row.modelData.nodeId
            font: Fonts.interfaceFont(11)
        }
        TSelectableText {
            width: parent.width
            wrapMode: TextEdit.Wrap
            text: row.modelData.message
        }
    }
}
