import QtQuick
import Brelk.Theme
import Brelk.FeedTemplates

// One changed file as a collapsible entry: its kind icon, path and line counts; opened, its
// diff excerpt. The excerpt is built only while the entry is open and dropped when it closes.
TExpander {
    id: entry

    required property fileChangeItem change
    readonly property styleLook toggleLook: StyleSheet.look("Expander", ["fileDiff"], [], "SectionToggle")

    objectName: "RoundFileDiff"
    classes: ["fileDiff"]
    header: entry.change.path
    implicitWidth: entry.headerImplicitWidth
    background: BrelkPalette.surfaceRaised
    borderColor: BrelkPalette.border
    borderThickness: 1
    radius: 4
    description: entry.change.kindLabel
    toggle.implicitHeight: Math.max(entry.toggleLook.minHeight,
                                    entry.toggle.implicitContentHeight + entry.toggle.topPadding
                                    + entry.toggle.bottomPadding)
    headerSource: Qt.resolvedUrl("FileDiffHeader.qml")
    headerProperties: ({ change: entry.change })
    Accessible.name: entry.change.path

    Loader {
        id: preview
        objectName: "FilePreview"
        width: parent.width
        height: preview.item ? (preview.item as Item).implicitHeight : 0
        active: entry.expanded
        Component.onCompleted: preview.setSource("FileDiffPreview.qml", { change: entry.change })
    }
}
