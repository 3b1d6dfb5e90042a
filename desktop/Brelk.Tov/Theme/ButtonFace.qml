import QtQuick
import Brelk.Theme

// The face of the style's buttons (the part "PART_ContentPresenter"): the part's looks for
// pointer-over, pressed and disabled win over the button's own.
Rectangle {
    id: face

    required property ControlLook look
    required property ControlLook partLook

    objectName: "PART_ContentPresenter"
    color: face.partLook.style.background
    border.color: face.partLook.style.borderBrush
    border.width: face.look.style.borderTop
    radius: face.look.style.cornerRadius
    implicitHeight: face.look.style.minHeight
}
