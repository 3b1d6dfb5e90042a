import QtQuick
import Brelk.Theme

// The edge of a dialog window, drawn over its content: without a window manager's frame a dark
// dialog would run into the dark window beneath it.
Rectangle {
    anchors.fill: parent
    z: 1000
    color: "transparent"
    border.width: 1
    border.color: BrelkPalette.border
    Accessible.ignored: true
}
