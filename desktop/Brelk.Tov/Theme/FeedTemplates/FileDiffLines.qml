import QtQuick
import Brelk.Theme
import Brelk.FeedTemplates

// The diff excerpt of one changed file: one line per entry of its lines, an added line on
// green, a removed one on red. Lines keep their length; the viewport around scrolls sideways.
Column {
    id: lines

    required property fileChangeItem change
    // Lines shorter than this are drawn this wide, so their colour spans the viewport.
    property real minimumLineWidth: 0

    objectName: "FileDiffLines"

    Repeater {
        model: lines.change.lines

        DiffLine {
            required property string modelData

            objectName: "DiffLine"
            width: Math.max(implicitWidth, (parent as FileDiffLines)?.minimumLineWidth ?? 0)
            classes: ["mono"]
            contextStates: ["within-diffCode"]
            text: modelData
        }
    }
}
