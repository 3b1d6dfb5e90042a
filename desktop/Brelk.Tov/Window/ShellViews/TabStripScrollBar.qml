import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Brelk.Theme

// The tab strip's horizontal scroll bar: 8 high over the bottom edge of the tabs, invisible until
// the pointer is over the strip or its grip is being dragged; the grip is a 3-high rounded bar in
// the field border colour, muted under the pointer, accent while pressed.
T.ScrollBar {
    id: bar

    // Whether the bar shows (the strip under the pointer, or a drag going on).
    property bool shown: false

    orientation: Qt.Horizontal
    policy: bar.size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    implicitHeight: 8
    height: 8
    padding: 0
    minimumSize: 0.1
    opacity: bar.shown ? 1 : 0

    background: Item {}

    contentItem: Item {
        implicitHeight: 8
        Rectangle {
            objectName: "Grip"
            x: 2
            width: parent.width - 4
            height: 3
            radius: 2
            anchors.verticalCenter: parent.verticalCenter
            color: bar.pressed ? BrelkPalette.accent : bar.hovered ? BrelkPalette.mutedText : BrelkPalette.fieldBorder
        }
    }
}
