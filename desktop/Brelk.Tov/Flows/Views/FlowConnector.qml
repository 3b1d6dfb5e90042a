import QtQuick
import Brelk.Theme
import Brelk.FlowViews

// One port of a node: its dot on the node's edge (filled while connected) and its name.
// Inputs sit on the left edge, outputs on the right.
Item {
    id: c

    required property FlowConnectorViewModel connector
    required property int index
    readonly property string canvasKind: "connector"

    height: FlowGeometry.portRow
    Accessible.role: Accessible.Button
    Accessible.name: c.connector.title

    Rectangle {
        id: dot
        width: 10; height: 10; radius: 5
        x: c.connector.isInput ? -5 : c.width - 5
        anchors.verticalCenter: parent.verticalCenter
        color: c.connector.isConnected ? BrelkPalette.accent : "#FF10141D"
        border.color: BrelkPalette.accent
        border.width: 1.5
    }
    Text {
        x: c.connector.isInput ? 10 : 0
        width: c.width - 10
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: c.connector.isInput ? Text.AlignLeft : Text.AlignRight
        rightPadding: c.connector.isInput ? 0 : 10
        text: c.connector.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: Fonts.interfaceFont(11)
        color: "#FFAAB2C4"
    }
}
