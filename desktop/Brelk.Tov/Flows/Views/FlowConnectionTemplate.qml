import QtQuick
import Brelk.Theme
import Brelk.FlowViews

// How the canvas draws its connections: every wire in one layer over the nodes, corner segments
// from its output's anchor to its input's anchor with an arrowhead, 2 wide, in the accent brush;
// the outgoing brush while its source node is selected, the incoming one while only its target
// node is.
FlowWires {
    accent: BrelkPalette.brush("BrelkAccentBrush")
    incoming: BrelkPalette.brush("BrelkIncomingConnectionBrush")
    outgoing: BrelkPalette.brush("BrelkOutgoingConnectionBrush")
}
