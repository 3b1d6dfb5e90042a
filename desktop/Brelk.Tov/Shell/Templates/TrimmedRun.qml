import QtQuick
import Brelk.ShellTemplates

// One run of a caption made of several: it takes the room the runs before it left, is cut with
// an ellipsis at its end when that room is short, and hides when none is left. Plain text.
Text {
    id: run

    // The width left after the runs before this one.
    property real room: 0
    // Keeps the first characters and the end of the text instead of cutting its end.
    property bool keepPrefix: false
    // The text before trimming.
    property string source: ""

    readonly property real natural: metrics.advanceWidth

    text: run.keepPrefix ? TextTrim.elideKeepPrefix(run.source, run.font, Math.max(run.room, 0), 8) : run.source
    width: Math.max(0, Math.min(run.natural, run.room))
    visible: run.room > 0 && run.source !== ""
    elide: run.keepPrefix ? Text.ElideNone : Text.ElideRight
    textFormat: Text.PlainText
    maximumLineCount: 1
    wrapMode: Text.NoWrap
    verticalAlignment: Text.AlignVCenter

    TextMetrics {
        id: metrics
        font: run.font
        text: run.source
    }
}
