pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.Navigation
import Brelk.FeedTemplates

// The markdown view of feed messages and replies: each run of headings, paragraphs, lists,
// quotes and tables is one selectable rich text block, each code block a MarkdownCodeBlock with
// its copy button. A long message (many blocks) shows in a list of its own, at most about two
// thirds of the window tall, that lays out only the blocks in view. Web and mail links open in their handlers, file links open the file's tab;
// the destination of the link under the pointer shows as a tooltip. In an agent's reply a file
// link has a menu: Open, Run and Show in file manager.
Column {
    id: view

    property string markdown: ""
    // Whether the text is an agent's reply: only then do file links have a menu.
    property bool agentReply: false
    // File names in the text become links first.
    property bool formatLinks: false
    // A paragraph's lines show as typed, each with its indentation (a prompt).
    property bool asTyped: false
    // Blocks of the text made ahead (a row's preparedMarkdown), shown instead of rendering it.
    property var prepared: undefined
    // The message as written, markup and all.
    readonly property string text: view.markdown
    // The file of the open link menu.
    property string menuPath: ""
    // The menu of file links, made the first time one opens: most messages never need one.
    property Menu linkMenu: null
    // The height of a long message's list.
    readonly property real pageHeight: Math.max(320, (view.Window.window !== null ? view.Window.height : 900) * 0.66)

    // Adds the entry of a file action to the link menu.
    function addMenuEntry(action: int) {
        view.linkMenu.addItem(linkMenuItem.createObject(null, { text: links.actionText(action), fileAction: action }) as MenuItem);
    }

    // Adds the first `count` entries of the link's menu. The counter is a `var`: Qt 6.4's compiler
    // cannot compile a loop whose body reads a block-scoped name.
    function addMenuEntries(link: string, count: int) {
        for (var added = 0; added < count; ++added)
            view.addMenuEntry(links.menuAction(link, view.agentReply, added));
    }

    // Opens the menu of the link at a place of a text block, when it has one.
    function openMenu(block: Item, x: real, y: real): bool {
        const link = (block as TextEdit).linkAt(x, y);
        const count = links.menuLength(link, view.agentReply);
        if (count === 0)
            return false;
        view.menuPath = links.localPath(link);
        const at = block.mapToItem(view, x, y);
        if (view.linkMenu === null)
            view.linkMenu = linkMenuView.createObject(view) as Menu;
        while (view.linkMenu.count > 0)
            view.linkMenu.takeItem(0).destroy();
        view.addMenuEntries(link, count);
        view.linkMenu.popup(view, at.x, at.y);
        return true;
    }

    objectName: "SessionMarkdown"
    spacing: 0

    // A long message's blocks reach its list once a frame has shown the message itself: its row
    // shows at once and the blocks of its start a frame later (while the worker renders the
    // rest), not all of it in one long stretch. They are made after the frame, not inside it.
    property bool framed: false
    Timer {
        id: afterFrame
        interval: 0
        onTriggered: {
            document.showStart();
            view.framed = true;
        }
    }
    Connections {
        target: view.framed ? null : view.Window.window
        function onFrameSwapped() { afterFrame.start() }
    }

    MarkdownDocument {
        id: document
        markdown: view.markdown
        formatLinks: view.formatLinks
        asTyped: view.asTyped
        prepared: view.prepared
    }

    ReplyLinkActions {
        id: links
        view: view
    }

    Component {
        id: linkMenuView

        Menu {
            objectName: "LinkMenu"
        }
    }

    Component {
        id: linkMenuItem

        MenuItem {
            id: entry

            property int fileAction: 0

            objectName: "LinkMenu" + entry.fileAction
            onTriggered: links.act(view.menuPath, entry.fileAction)
        }
    }

    Component {
        id: blockView

        Item {
            id: slot

            required property bool code
            required property string content
            required property string copy
            required property bool continued
            // What a reader hears of a text block: its text without marks, at most its start.
            required property string spoken
            required property string language

            width: slot.ListView.view ? slot.ListView.view.width : (slot.parent ? slot.parent.width : 0)
            implicitHeight: slot.code ? codeBlock.implicitHeight : rich.implicitHeight
            height: slot.implicitHeight

            // Most blocks are text: a code block with its frame and button is made only for code.
            Loader {
                id: codeBlock

                active: slot.code
                source: "MarkdownCodeBlock.qml"
                onLoaded: {
                    (codeBlock.item as MarkdownCodeBlock).width = Qt.binding(() => slot.width);
                    (codeBlock.item as MarkdownCodeBlock).code = Qt.binding(() => slot.content);
                    (codeBlock.item as MarkdownCodeBlock).copyText = Qt.binding(() => slot.copy);
                    (codeBlock.item as MarkdownCodeBlock).continued = Qt.binding(() => slot.continued);
                    (codeBlock.item as MarkdownCodeBlock).language = Qt.binding(() => slot.language)
                }
            }
            TSelectableText {
                id: rich

                objectName: "MarkdownText"
                width: slot.width
                visible: !slot.code
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                text: slot.code ? "" : slot.content
                Accessible.name: slot.spoken
                onLinkActivated: link => links.execute(link)
                ToolTip.visible: rich.hoveredLink !== ""
                ToolTip.text: rich.hoveredLink
                ToolTip.delay: 400

                HoverHandler {
                    cursorShape: rich.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: point => view.openMenu(rich, point.position.x, point.position.y)
                }
            }
        }
    }

    Repeater {
        objectName: "MarkdownBlocks"
        model: document.lazy ? null : document
        delegate: blockView
    }

    // A long message's list, made only for a long message: most are short. Its blocks are this
    // view's, made in this view's context.
    Loader {
        id: pages

        objectName: "MarkdownPagesSlot"
        width: view.width
        active: document.lazy
        visible: active
        source: "MarkdownPages.qml"
        onLoaded: {
            (pages.item as MarkdownPages).width = Qt.binding(() => view.width);
            (pages.item as MarkdownPages).pageHeight = Qt.binding(() => view.pageHeight);
            (pages.item as MarkdownPages).delegate = blockView;
            (pages.item as MarkdownPages).model = Qt.binding(() => view.framed ? document : null)
        }
    }
}
