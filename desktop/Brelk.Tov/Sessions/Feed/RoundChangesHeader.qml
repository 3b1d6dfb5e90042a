import QtQuick
import Brelk.Theme
import Brelk.FeedTemplates

// The one-line summary of a round's changed files: the file count, the added lines in the
// addition colour, the removed lines in the error colour and the note on partial counts. It
// wraps onto further lines in a narrow feed.
Text {
    id: heading

    required property roundChangesHeader header
    readonly property styleLook look: StyleSheet.look("TextBlock", ["muted", "feedMeta"], [], "")

    function run(text: string, colour: color): string {
        return text === "" ? "" : "<font color=\"" + colour + "\">" + StyledText.escaped(text) + "</font>"
    }

    objectName: "RoundChangesHeading"
    color: heading.look.foreground
    font: Fonts.interfaceFont(heading.look.fontSize, heading.look.fontWeight)
    wrapMode: Text.Wrap
    textFormat: Text.StyledText
    text: StyledText.escaped(heading.header.prefix)
          + heading.run(heading.header.additions, BrelkPalette.brush("DiffAdditionBrush"))
          + heading.run(heading.header.removals, BrelkPalette.brush("ErrorBrush"))
          + StyledText.escaped(heading.header.suffix)
    Accessible.role: Accessible.StaticText
    Accessible.name: heading.header.text
}
