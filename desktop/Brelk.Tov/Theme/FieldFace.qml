import QtQuick
import Brelk.Theme

// The face of the style's text fields (the part "PART_BorderElement"): a focused field keeps
// the look of an unfocused one.
Rectangle {
    id: face

    required property ControlLook look
    required property ControlLook partLook

    objectName: "PART_BorderElement"
    color: face.partLook.style.hasBackground ? face.partLook.style.background : BrelkPalette.surface
    border.color: face.partLook.style.hasBorderBrush ? face.partLook.style.borderBrush : BrelkPalette.fieldBorder
    border.width: face.partLook.style.borderTop
    radius: face.look.style.cornerRadius
}
