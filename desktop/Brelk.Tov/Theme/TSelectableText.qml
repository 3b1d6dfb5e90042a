import QtQuick
import Brelk.Theme

// A selectable, read-only text block of the theme ("mono", "flow", "service", ...). Always plain
// text: markup in the text shows as typed.
TextEdit {
    id: t

    property var classes: []
    // Conditions on enclosing elements, as states ("within-diffCode").
    property var contextStates: []
    readonly property styleLook look: StyleSheet.look("SelectableTextBlock", t.classes, t.contextStates, "")
    property color background: t.look.background

    readOnly: true
    selectByMouse: true
    persistentSelection: false
    textFormat: TextEdit.PlainText
    color: t.look.foreground
    selectionColor: BrelkPalette.accent
    selectedTextColor: BrelkPalette.text
    font: t.look.font === "mono" ? Fonts.monoFont(t.look.fontSize, t.look.fontWeight)
                                 : Fonts.interfaceFont(t.look.fontSize, t.look.fontWeight)
    wrapMode: t.look.wrap ? TextEdit.Wrap : TextEdit.NoWrap
    leftPadding: t.look.paddingLeft
    topPadding: t.look.paddingTop
    rightPadding: t.look.paddingRight
    bottomPadding: t.look.paddingBottom
    Accessible.role: Accessible.StaticText
    Accessible.name: t.text

    Rectangle {
        z: -1
        anchors.fill: parent
        color: t.background
    }
}
