import QtQuick
import QtQuick.Controls
import Brelk.Theme

// The icon of a changed file's kind, for any item that carries one (a file change of a round,
// an uncommitted file of the Git panel): its shape and colour follow the kind's name, its tool
// tip and accessible name are the kind's label, and without a label it is hidden.
PathIconPainter {
    id: icon

    // The kind's number (Added 0 ... Conflicted 5); undefined without a kind.
    property var kind: undefined
    property string kindLabel: ""
    // The kind's name, which chooses the look; a number outside the kinds matches none.
    readonly property string tag: {
        var names = ["Added", "Modified", "Deleted", "Renamed", "Copied", "Conflicted"];
        if (icon.kind === undefined || icon.kind === null) return "";
        var n = Number(icon.kind);
        return Number.isInteger(n) && n >= 0 && n < names.length ? names[n] : String(icon.kind);
    }
    readonly property styleLook look: StyleSheet.look("PathIcon", ["diffKind"], icon.tag !== "" ? ["Tag=" + icon.tag] : [], "")

    objectName: "DiffKind"
    icon: icon.look.icon
    color: icon.look.foreground
    implicitWidth: icon.look.width
    implicitHeight: icon.look.height
    visible: icon.kindLabel !== ""
    ToolTip.text: icon.kindLabel
    ToolTip.visible: hover.hovered && icon.kindLabel !== ""
    Accessible.role: Accessible.Graphic
    Accessible.name: icon.kindLabel

    HoverHandler {
        id: hover
    }
}
