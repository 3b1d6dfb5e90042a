import QtQuick
import Brelk.Theme

// The face of the style's text fields (the part "PART_BorderElement"): a focused field keeps
// the look of an unfocused one.
Rectangle {
    id: face

    required property ControlLook look
    required property ControlLook partLook

    objectName: "PART_BorderElement"
    color: face.partLook.values.background ?? face.look.values.background ?? BrelkPalette.surface
    border.color: face.partLook.values.borderBrush ?? face.look.values.borderBrush ?? BrelkPalette.fieldBorder
    border.width: face.partLook.values.borderTop ?? face.look.values.borderTop ?? 1
    radius: face.look.values.cornerRadius ?? 0
}
