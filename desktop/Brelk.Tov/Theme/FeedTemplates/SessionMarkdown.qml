import QtQuick
import Brelk.Theme
import Brelk.FeedTemplates

// The markdown view of feed messages and replies: each run of headings, paragraphs, lists,
// quotes and tables is one selectable rich text block, each code block a MarkdownCodeBlock with
// its copy button. Web and mail links open in their handlers; any other link (a file in the
// project) is handed on with fileLinkActivated.
Column {
    id: view

    property string markdown: ""
    // The message as written, markup and all.
    readonly property string text: view.markdown
    readonly property var blocks: MarkdownBlocks.render(view.markdown)

    signal fileLinkActivated(string link)

    function activate(link: string) {
        const found = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(link);
        const scheme = found ? found[1].toLowerCase() : "";
        if (scheme === "http" || scheme === "https" || scheme === "mailto")
            Qt.openUrlExternally(link);
        else
            view.fileLinkActivated(link);
    }

    objectName: "SessionMarkdown"
    spacing: 0

    Repeater {
        model: view.blocks

        Item {
            id: slot

            required property var modelData
            readonly property bool code: slot.modelData.code

            width: slot.parent ? slot.parent.width : 0
            implicitHeight: slot.code ? codeBlock.implicitHeight : rich.implicitHeight

            MarkdownCodeBlock {
                id: codeBlock

                width: slot.width
                visible: slot.code
                code: slot.code ? slot.modelData.content : ""
            }
            TSelectableText {
                id: rich

                objectName: "MarkdownText"
                width: slot.width
                visible: !slot.code
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                text: slot.code ? "" : slot.modelData.content
                Accessible.name: rich.getText(0, rich.length)
                onLinkActivated: link => view.activate(link)

                HoverHandler {
                    cursorShape: rich.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
            }
        }
    }
}
