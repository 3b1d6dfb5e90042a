import QtQuick
import QtQuick.Shapes
import Brelk.Theme
import Brelk.FlowViews

// The wire being drawn from a connector to the pointer, dashed.
Shape {
    id: w

    property point from
    property point to
    // Drawn from an input: the pointer end is the output.
    property bool reversed: false

    anchors.fill: parent
    ShapePath {
        strokeWidth: 2
        strokeColor: BrelkPalette.accent
        strokeStyle: ShapePath.DashLine
        fillColor: "transparent"
        PathPolyline { path: w.reversed ? FlowGeometry.wirePath(w.to, w.from) : FlowGeometry.wirePath(w.from, w.to) }
    }
}
