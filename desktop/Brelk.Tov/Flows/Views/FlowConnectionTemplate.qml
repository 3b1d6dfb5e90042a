import QtQuick
import QtQuick.Shapes
import Brelk.Theme
import Brelk.FlowViews

// One wire: corner segments from its output's anchor to its input's anchor with an arrowhead,
// 2 wide, in the accent brush; the outgoing brush while its source node is selected, the
// incoming one while only its target node is.
Shape {
    id: wire

    required property FlowConnectionViewModel connection
    readonly property FlowConnectorViewModel source: wire.connection.source as FlowConnectorViewModel
    readonly property FlowConnectorViewModel target: wire.connection.target as FlowConnectorViewModel
    readonly property FlowNodeViewModel sourceNode: wire.source ? wire.source.owner as FlowNodeViewModel : null
    readonly property FlowNodeViewModel targetNode: wire.target ? wire.target.owner as FlowNodeViewModel : null
    readonly property point from: wire.source ? wire.source.anchor : Qt.point(0, 0)
    readonly property point to: wire.target ? wire.target.anchor : Qt.point(0, 0)
    readonly property string canvasKind: "wire"
    readonly property string brushKey: FlowGeometry.wireBrush(wire.sourceNode ? wire.sourceNode.isSelected : false,
                                                              wire.targetNode ? wire.targetNode.isSelected : false)
    readonly property color stroke: BrelkPalette.brush(wire.brushKey)

    anchors.fill: parent
    containsMode: Shape.BoundingRectContains

    ShapePath {
        strokeWidth: 2
        strokeColor: wire.stroke
        fillColor: "transparent"
        joinStyle: ShapePath.MiterJoin
        PathPolyline { path: FlowGeometry.wirePath(wire.from, wire.to) }
    }
    ShapePath {
        strokeWidth: 0
        strokeColor: "transparent"
        fillColor: wire.stroke
        PathPolyline { path: FlowGeometry.arrow(wire.from, wire.to) }
    }
}
