import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.Navigation

// The list of a long message's blocks, at most `pageHeight` tall: it lays out only the blocks in
// view. Made by the message's view only for a long message.
ListView {
    id: pages

    property real pageHeight: 320

    objectName: "MarkdownPages"
    height: Math.min(pages.contentHeight, pages.pageHeight)
    clip: true
    reuseItems: true
    cacheBuffer: 400
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.Document
    Accessible.name: Tov.text("MessageText")

    ScrollBar.vertical: ScrollBar {}
}
