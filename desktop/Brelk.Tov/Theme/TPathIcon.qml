import QtQuick
import Brelk.Theme

// A path icon of the theme. Its own `iconKey` wins; otherwise the classes choose the shape
// ("sessionStatus", "toolMark", "attentionResult" with "asking", "running", "done", "error",
// "cancelled") and the colour. A running session mark pulses while visible.
PathIconPainter {
    id: i

    property var classes: []
    property string iconKey: ""
    property color foreground: BrelkPalette.text
    readonly property styleLook look: StyleSheet.look("PathIcon", i.classes, [], "")
    readonly property bool pulsing: i.look.animation === "pulse" && i.visible
    readonly property alias pulse: pulseAnimation

    icon: i.iconKey !== "" ? i.iconKey : i.look.icon
    color: i.look.hasForeground ? i.look.foreground : i.foreground
    implicitWidth: 16
    implicitHeight: 16

    onPulsingChanged: if (!i.pulsing) i.opacity = 1

    SequentialAnimation on opacity {
        id: pulseAnimation
        running: i.pulsing
        loops: Animation.Infinite
        NumberAnimation { from: 1; to: 0.45; duration: 800; easing.type: Easing.InOutSine }
        NumberAnimation { from: 0.45; to: 1; duration: 800; easing.type: Easing.InOutSine }
    }
}
