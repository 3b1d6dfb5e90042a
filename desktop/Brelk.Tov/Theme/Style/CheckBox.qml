import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

T.CheckBox {
    id: control

    property var classes: []
    readonly property ControlLook look: ControlLook { control: control; kind: "CheckBox"; classes: control.classes }

    implicitWidth: Math.max(control.implicitBackgroundWidth + control.leftInset + control.rightInset,
                            control.implicitContentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.implicitContentHeight + control.topPadding + control.bottomPadding,
                             control.implicitIndicatorHeight + control.topPadding + control.bottomPadding)
    padding: 4
    spacing: 8
    font: Fonts.interfaceFont(control.look.style.fontSize)
    opacity: control.enabled ? 1 : 0.5

    Accessible.name: control.text
    // A toggle from the accessibility tree does what a click does, signals included.
    Accessible.onToggleAction: { if (control.enabled) { control.toggle(); control.toggled(); control.clicked() } }
    Accessible.onPressAction: { if (control.enabled) { control.toggle(); control.toggled(); control.clicked() } }

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: 4
        color: control.checked ? (control.hovered ? BrelkPalette.brush("SystemAccentColorLight1") : BrelkPalette.accent)
                               : (control.hovered ? BrelkPalette.hover : BrelkPalette.surface)
        border.width: 1
        border.color: control.checked ? BrelkPalette.accent : BrelkPalette.fieldBorder

        PathIconPainter {
            anchors.centerIn: parent
            width: 12
            height: 12
            icon: "CheckIcon"
            color: BrelkPalette.text
            visible: control.checkState === Qt.Checked
        }
        Rectangle {
            anchors.centerIn: parent
            width: 8
            height: 2
            color: BrelkPalette.text
            visible: control.checkState === Qt.PartiallyChecked
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.look.style.foreground
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
