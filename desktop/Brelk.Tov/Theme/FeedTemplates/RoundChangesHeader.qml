import QtQuick
import Brelk.Theme
import Brelk.FeedTemplates

// The one-line summary of a round's changed files: the file count, the added lines in the
// addition colour, the removed lines in the error colour and the note on partial counts. It
// wraps onto further lines in a narrow feed.
Text {
    id: heading

    required property roundChangesHeader header
    readonly property var look: StyleSheet.resolve("TextBlock", ["muted", "feedMeta"], [], "")

    function escaped(text: string): string {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
    function run(text: string, colour: color): string {
        return text === "" ? "" : "<font color=\"" + colour + "\">" + heading.escaped(text) + "</font>"
    }

    objectName: "RoundChangesHeading"
    color: heading.look.foreground ?? BrelkPalette.mutedText
    font: Fonts.interfaceFont(heading.look.fontSize ?? 12, heading.look.fontWeight ?? 400)
    wrapMode: Text.Wrap
    textFormat: Text.StyledText
    text: heading.escaped(heading.header.prefix)
          + heading.run(heading.header.additions, BrelkPalette.brush("DiffAdditionBrush"))
          + heading.run(heading.header.removals, BrelkPalette.brush("ErrorBrush"))
          + heading.escaped(heading.header.suffix)
    Accessible.role: Accessible.StaticText
    Accessible.name: heading.header.text
}
