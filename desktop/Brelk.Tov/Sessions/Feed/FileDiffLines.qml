pragma ComponentBehavior: Bound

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
    // Inside a diff viewport lines keep their length and the viewport scrolls sideways;
    // elsewhere they wrap.
    property bool inViewport: true

    objectName: "FileDiffLines"

    Repeater {
        model: lines.change.lines

        DiffLine {
            id: line

            required property string modelData

            objectName: "DiffLine"
            readonly property bool scrolls: lines.inViewport
            readonly property real minimumWidth: lines.minimumLineWidth

            width: line.scrolls ? Math.max(line.implicitWidth, line.minimumWidth) : line.minimumWidth
            classes: ["mono"]
            contextStates: line.scrolls ? ["within-diffCode"] : []
            text: line.modelData
        }
    }
}
