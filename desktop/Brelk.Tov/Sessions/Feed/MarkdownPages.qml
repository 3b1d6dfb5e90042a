import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.Navigation

// The list of a long message's blocks, at most `pageHeight` tall: it lays out only the blocks in
// view. Made by the message's view only for a long message. A reader reaches every part of it by
// keyboard too: Tab gives it the focus, the arrow keys move a few lines, Page Up and Page Down a
// page, Home and End to its start and its end (where a screen reader then finds its blocks).
ListView {
    id: pages

    property real pageHeight: 320
    // Whether the reader has moved the view. Until then it shows the message from its start:
    // the heights of the blocks above the view are known only as they are made (a block made
    // before the list had its width has another), and the list would otherwise keep the block
    // it happened to show first where it was, with the start above it out of view.
    property bool readerMoved: false

    // Moves the view by `delta` pixels, within the message.
    function scrollBy(delta: real) {
        pages.readerMoved = true
        const top = pages.originY
        const bottom = pages.originY + Math.max(0, pages.contentHeight - pages.height)
        pages.contentY = Math.max(top, Math.min(bottom, pages.contentY + delta))
        pages.returnToBounds()
    }
    function holdStart() {
        if (!pages.readerMoved && pages.count > 0 && pages.contentY !== pages.originY)
            pages.positionViewAtBeginning()
    }

    objectName: "MarkdownPages"
    height: Math.min(pages.contentHeight, pages.pageHeight)
    clip: true
    reuseItems: true
    cacheBuffer: 400
    boundsBehavior: Flickable.StopAtBounds
    activeFocusOnTab: true
    keyNavigationEnabled: false
    Accessible.role: Accessible.Document
    Accessible.name: Tov.text("MessageText")
    Accessible.focusable: true

    Keys.onPressed: event => {
        const line = 3 * 20;
        const page = Math.max(line, pages.height - line);
        if (event.key === Qt.Key_Down)
            pages.scrollBy(line);
        else if (event.key === Qt.Key_Up)
            pages.scrollBy(-line);
        else if (event.key === Qt.Key_PageDown || (event.key === Qt.Key_Space && event.modifiers === Qt.NoModifier))
            pages.scrollBy(page);
        else if (event.key === Qt.Key_PageUp)
            pages.scrollBy(-page);
        else if (event.key === Qt.Key_Home)
            pages.positionViewAtBeginning();
        else if (event.key === Qt.Key_End) {
            pages.readerMoved = true;
            pages.positionViewAtEnd();
        } else
            return;
        event.accepted = true;
    }
    onMovementStarted: pages.readerMoved = true
    onModelChanged: {
        pages.readerMoved = false
        holding.restart()
    }
    onOriginYChanged: holding.restart()
    onContentHeightChanged: holding.restart()
    onCountChanged: holding.restart()

    // The start is taken back once the list's changes of the moment are done.
    Timer {
        id: holding
        interval: 0
        onTriggered: pages.holdStart()
    }

    ScrollBar.vertical: ScrollBar {
        onPressedChanged: if (pressed) pages.readerMoved = true
    }

    // Where the keys go: a frame around the list while it has the focus.
    Rectangle {
        objectName: "MarkdownPagesFocus"
        parent: pages
        anchors.fill: parent
        z: 2
        color: "transparent"
        border.color: BrelkPalette.accent
        border.width: 1
        radius: 4
        visible: pages.activeFocus
    }
}
