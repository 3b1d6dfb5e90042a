import QtQuick
import Brelk as Styled
import Brelk.Theme

// A model's check box in a provider's model list: an unchecked box takes the muted border and
// lights up in the link colour under the pointer; a checked one is filled with the accent, under
// the pointer too; a disabled one keeps the style's disabled look.
Styled.CheckBox {
    id: check

    readonly property ControlLook boxLook: ControlLook { control: check; kind: "CheckBox"; classes: check.classes; part: "NormalRectangle" }
    readonly property ControlLook glyphLook: ControlLook { control: check; kind: "CheckBox"; classes: check.classes; part: "CheckGlyph" }

    classes: ["modelCheck"]

    indicator: Rectangle {
        objectName: "NormalRectangle"
        x: check.leftPadding
        y: check.topPadding + (check.availableHeight - height) / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: 4
        border.width: 1
        color: check.boxLook.style.hasBackground ? check.boxLook.style.background
                                                 : (check.checked ? BrelkPalette.accent : BrelkPalette.surface)
        border.color: check.boxLook.style.hasBorderBrush ? check.boxLook.style.borderBrush
                                                     : (check.checked ? BrelkPalette.accent : BrelkPalette.fieldBorder)

        PathIconPainter {
            objectName: "CheckGlyph"
            anchors.centerIn: parent
            width: 12
            height: 12
            icon: "CheckIcon"
            color: check.glyphLook.style.hasFill ? check.glyphLook.style.fill : BrelkPalette.text
            visible: check.checked
        }
    }
}
