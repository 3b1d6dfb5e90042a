import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.FeedTemplates

// The header line of a changed file's entry: its kind icon, its path cut at the end, and its
// line counts, which a long path never pushes out of view. Pointing at it shows the path.
RowLayout {
    id: header

    required property fileChangeItem change

    spacing: 8
    ToolTip.text: header.change.path
    ToolTip.visible: hover.hovered

    HoverHandler {
        id: hover
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 7

        DiffKindIcon {
            kind: header.change.kind
            kindLabel: header.change.kindLabel
        }
        TText {
            objectName: "FilePath"
            Layout.fillWidth: true
            classes: ["feedMeta"]
            font.weight: 600
            text: header.change.path
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    FileDiffStats {
        change: header.change
    }
}
