import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.FeedTemplates

// The opened body of a changed file: its diff lines in a viewport at most 220 high that scrolls
// both ways, under a line along the top edge.
Rectangle {
    id: preview

    required property fileChangeItem change
    readonly property styleLook viewportLook: StyleSheet.look("ScrollViewer", ["diffCode"], [], "")

    objectName: "FileDiffPreview"
    color: BrelkPalette.background
    implicitHeight: viewport.height + 1 + (diffLines.implicitHeight > 0 ? 0 : 8)

    Rectangle {
        width: parent.width
        height: 1
        color: BrelkPalette.border
    }

    ScrollView {
        id: viewport

        objectName: "DiffCode"
        y: 1
        width: parent.width
        height: Math.min(preview.viewportLook.maxHeight, diffLines.implicitHeight)
        contentWidth: diffLines.implicitWidth
        contentHeight: diffLines.implicitHeight
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AsNeeded
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        Accessible.role: Accessible.Pane
        Accessible.name: preview.change.path

        FileDiffLines {
            id: diffLines
            minimumLineWidth: viewport.width
            change: preview.change
        }
    }
}
