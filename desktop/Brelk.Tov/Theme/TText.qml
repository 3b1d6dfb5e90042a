import QtQuick
import Brelk.Theme

// A text block of the theme: its classes ("muted", "heading", "section", "error", ...) give its
// colour, size and weight. Always plain text: markup in the text shows as typed.
Text {
    id: t

    property var classes: []
    readonly property var look: StyleSheet.resolve("TextBlock", t.classes, [], "")

    color: t.look.foreground ?? BrelkPalette.text
    font: t.look.font === "mono" ? Fonts.monoFont(t.look.fontSize ?? 14, t.look.fontWeight ?? 400)
                                 : Fonts.interfaceFont(t.look.fontSize ?? 14, t.look.fontWeight ?? 400)
    textFormat: Text.PlainText
    leftPadding: t.look.marginLeft ?? 0
    topPadding: t.look.marginTop ?? 0
    rightPadding: t.look.marginRight ?? 0
    bottomPadding: t.look.marginBottom ?? 0
    horizontalAlignment: t.look.horizontalAlignment === "right" ? Text.AlignRight : Text.AlignLeft
    verticalAlignment: t.look.verticalAlignment === "center" ? Text.AlignVCenter : Text.AlignTop
    Accessible.role: Accessible.StaticText
    Accessible.name: t.text
}
