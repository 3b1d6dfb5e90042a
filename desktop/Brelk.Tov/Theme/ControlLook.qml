import QtQuick
import Brelk.Theme

// The look the style sheet gives a control (or, with `part`, a named part of its template) from
// its kind, classes and pseudo-states.
QtObject {
    id: look

    // The control whose state is read: hovered, down, enabled, visualFocus, activeFocus, checked,
    // and the open state of its popup.
    property var control
    property string kind
    property var classes: []
    property string part: ""
    property var extraStates: []

    readonly property var pseudo: {
        const c = look.control;
        const s = [];
        if (!c) return s;
        if (c.hovered) s.push("pointerover");
        if (c.down || c.pressed) s.push("pressed");
        if (!c.enabled) s.push("disabled");
        if (c.visualFocus) s.push("focus-visible");
        if (c.activeFocus) s.push("focus");
        if (c.checkable !== undefined && c.checked) s.push("checked");
        if (c.checkable !== undefined && c.checkable && !c.checked) s.push("unchecked");
        if (c.popup && c.popup.visible) s.push("open");
        return s.concat(look.extraStates);
    }
    readonly property var values: StyleSheet.resolve(look.kind, look.classes, look.pseudo, look.part)
}
