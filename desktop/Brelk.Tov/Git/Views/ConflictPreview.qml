pragma ComponentBehavior: Bound

import QtQuick
import Brelk.Theme
import Brelk.GitViews

// A handful of conflicted paths in the banner, up to three columns grouped under their
// folders. When they do not fit it shows nothing and `needsDrawer` turns true.
Item {
    id: preview

    property var paths: []
    readonly property bool needsDrawer: placement.needsDrawer

    objectName: "ConflictPreview"
    clip: true
    implicitHeight: placement.contentHeight

    ConflictPreviewLayout {
        id: placement
        paths: preview.paths
        availableWidth: preview.width
        font: Fonts.interfaceFont(12)
    }

    Repeater {
        model: placement.rows
        delegate: TText {
            id: cell
            required property conflictPreviewRow modelData
            x: cell.modelData.x
            y: cell.modelData.y
            width: cell.modelData.width
            height: cell.modelData.height
            font: Fonts.interfaceFont(12)
            color: cell.modelData.isFolder ? BrelkPalette.mutedText : BrelkPalette.text
            text: cell.modelData.text
            Accessible.name: cell.modelData.fullPath
        }
    }
}
