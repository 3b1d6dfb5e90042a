import QtQuick
import Brelk.Theme

// A selectable, read-only text block of the theme ("mono", "flow", "service", ...). Always plain
// text: markup in the text shows as typed.
TextEdit {
    id: t

    property var classes: []
    // Conditions on enclosing elements, as states ("within-diffCode").
    property var contextStates: []
    readonly property var look: StyleSheet.resolve("SelectableTextBlock", t.classes, t.contextStates, "")
    property color background: t.look.background ?? "transparent"

    readOnly: true
    selectByMouse: true
    persistentSelection: false
    textFormat: TextEdit.PlainText
    color: t.look.foreground ?? BrelkPalette.text
    selectionColor: BrelkPalette.accent
    selectedTextColor: BrelkPalette.text
    font: t.look.font === "mono" ? Fonts.monoFont(t.look.fontSize ?? 14, t.look.fontWeight ?? 400)
                                 : Fonts.interfaceFont(t.look.fontSize ?? 14, t.look.fontWeight ?? 400)
    wrapMode: t.look.wrap === false ? TextEdit.NoWrap : (t.look.wrap ? TextEdit.Wrap : TextEdit.NoWrap)
    leftPadding: t.look.paddingLeft ?? 0
    topPadding: t.look.paddingTop ?? 0
    rightPadding: t.look.paddingRight ?? 0
    bottomPadding: t.look.paddingBottom ?? 0
    Accessible.role: Accessible.StaticText
    Accessible.name: t.text

    Rectangle {
        z: -1
        anchors.fill: parent
        color: t.background
    }
}
