import QtQuick
import Brelk as Styled
import Brelk.Theme
import Brelk.ProviderViews

// One saved connection in the connections card: its name in the monospaced font (cut with "…"
// past 166) over its status line. The current connection takes the active look. In the stacked
// panel the tiles flow left to right at their own width; otherwise each fills the card.
Styled.Button {
    id: tile

    required property connectionItem modelData
    // The panel is stacked: left-aligned, with the stacked padding.
    property bool stacked: false
    readonly property providerConnectionItem connection: tile.modelData.connection
    readonly property string name: tile.connection.access.name

    signal open(string id)

    classes: tile.modelData.selected ? ["rail", "connectionTile", "active"] : ["rail", "connectionTile"]
    leftPadding: 8
    rightPadding: 8
    topPadding: tile.stacked ? 4 : tile.look.style.paddingTop
    bottomPadding: tile.stacked ? 4 : tile.look.style.paddingBottom
    Accessible.name: tile.name
    Accessible.description: tile.modelData.status
    onClicked: tile.open(tile.connection.id)

    contentItem: Column {
        spacing: 1
        TText {
            objectName: "TileName"
            text: tile.name
            font: Fonts.monoFont(13)
            width: Math.min(implicitWidth, 166)
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        TText {
            objectName: "TileStatus"
            classes: ["muted"]
            text: tile.modelData.status
            font.pixelSize: 12
            Accessible.ignored: true
        }
    }
}
