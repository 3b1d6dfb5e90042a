import QtQuick
import Brelk.Theme

// The face of the style's buttons (the part "PART_ContentPresenter"): the part's looks for
// pointer-over, pressed and disabled win over the button's own.
Rectangle {
    id: face

    required property ControlLook look
    required property ControlLook partLook

    objectName: "PART_ContentPresenter"
    color: face.partLook.values.background ?? face.look.values.background ?? "transparent"
    border.color: face.partLook.values.borderBrush ?? face.look.values.borderBrush ?? "transparent"
    border.width: face.look.values.borderTop ?? 0
    radius: face.look.values.cornerRadius ?? 0
    implicitHeight: face.look.values.minHeight ?? 0
}
