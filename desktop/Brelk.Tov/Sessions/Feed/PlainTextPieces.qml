pragma ComponentBehavior: Bound

import QtQuick
import Brelk.Theme
import Brelk.FeedTemplates

// A plain text that may be long (a tool's request or output), shown as a column of selectable
// pieces that are each laid out on their own: no piece holds more than a bounded run, whatever
// the text is (one line of minified data, a log of short lines). `text` is the whole text.
Column {
    id: pieces

    property string text: ""
    property var classes: []

    Repeater {
        model: MarkdownBlocks.pieces(pieces.text)

        TSelectableText {
            required property string modelData

            objectName: "TextPiece"
            width: pieces.width
            classes: pieces.classes
            text: modelData
        }
    }
}
