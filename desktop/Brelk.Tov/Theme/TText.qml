import QtQuick
import Brelk.Theme

// A text block of the theme: its classes ("muted", "heading", "section", "error", ...) give its
// colour, size and weight. Always plain text: markup in the text shows as typed.
Text {
    id: t

    property var classes: []
    readonly property styleLook look: StyleSheet.look("TextBlock", t.classes, [], "")

    color: t.look.foreground
    font: t.look.font === "mono" ? Fonts.monoFont(t.look.fontSize, t.look.fontWeight)
                                 : Fonts.interfaceFont(t.look.fontSize, t.look.fontWeight)
    textFormat: Text.PlainText
    leftPadding: t.look.marginLeft
    topPadding: t.look.marginTop
    rightPadding: t.look.marginRight
    bottomPadding: t.look.marginBottom
    horizontalAlignment: t.look.horizontalAlignment === "right" ? Text.AlignRight : Text.AlignLeft
    verticalAlignment: t.look.verticalAlignment === "center" ? Text.AlignVCenter : Text.AlignTop
    Accessible.role: Accessible.StaticText
    Accessible.name: t.text
}
