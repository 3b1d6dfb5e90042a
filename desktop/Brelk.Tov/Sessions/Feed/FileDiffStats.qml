import QtQuick
import Brelk.Theme
import Brelk.FeedTemplates

// The added and removed line counts of a changed file ("+3", "−1"); nothing when the counts
// were not determined.
Row {
    id: stats

    required property fileChangeItem change

    objectName: "FileDiffStats"
    spacing: 6
    visible: !stats.change.countsUnavailable

    TText {
        objectName: "Added"
        classes: ["feedMeta"]
        color: BrelkPalette.brush("DiffAdditionBrush")
        text: "+" + stats.change.added
    }
    TText {
        objectName: "Removed"
        classes: ["feedMeta"]
        color: BrelkPalette.brush("ErrorBrush")
        text: "\u2212" + stats.change.removed
    }
}
