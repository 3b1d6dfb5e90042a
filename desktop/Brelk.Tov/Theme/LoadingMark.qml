import QtQuick
import Brelk.Theme

// The preparation screen's mark. With the class "motion" and while visible, its cycle runs from
// 0 to 1 every 3.8 s; hidden, it stops, and shown again it starts over from 0.
LoadingMarkPainter {
    id: mark

    property var classes: []
    readonly property styleLook look: StyleSheet.look("LoadingMark", mark.classes, mark.visible ? ["visible"] : [], "")
    readonly property bool moving: mark.look.animation === "loadingCycle"
    readonly property alias motion: motionAnimation

    onMovingChanged: if (!mark.moving) mark.cycle = 0

    NumberAnimation on cycle {
        id: motionAnimation
        from: 0
        to: 1
        duration: 3800
        loops: Animation.Infinite
        running: mark.moving
    }
}
