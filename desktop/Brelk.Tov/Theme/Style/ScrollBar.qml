import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

// A scroll bar shows only its thumb: no track, border or arrow buttons.
T.ScrollBar {
    id: control

    implicitWidth: Math.max(control.implicitBackgroundWidth + control.leftInset + control.rightInset,
                            control.implicitContentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.implicitBackgroundHeight + control.topInset + control.bottomInset,
                             control.implicitContentHeight + control.topPadding + control.bottomPadding)
    padding: 1
    visible: control.policy !== T.ScrollBar.AlwaysOff
    minimumSize: control.orientation === Qt.Horizontal ? control.height / control.width : control.width / control.height

    contentItem: Rectangle {
        implicitWidth: control.interactive ? BrelkPalette.scrollBarSize : 2
        implicitHeight: control.interactive ? BrelkPalette.scrollBarSize : 2
        radius: width / 2
        color: control.pressed ? BrelkPalette.brush("ScrollBarThumbFillPressed")
             : control.hovered ? BrelkPalette.brush("ScrollBarThumbFillPointerOver")
             : BrelkPalette.brush("ScrollBarPanningThumbBackground")
        opacity: control.policy === T.ScrollBar.AlwaysOn || (control.active && control.size < 1.0) ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    background: Rectangle {
        color: BrelkPalette.brush("ScrollBarTrackFill")
    }
}
