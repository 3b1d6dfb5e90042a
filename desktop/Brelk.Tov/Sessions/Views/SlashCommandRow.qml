import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Sessions

// A skill command in the composer's list: "/name" in the monospace face and its description,
// cut with an ellipsis and shown whole as the tooltip.
Rectangle {
    id: row

    required property slashCommandItem command
    property bool selected: false
    signal picked()

    implicitHeight: cells.implicitHeight + 8
    color: row.selected ? BrelkPalette.active : hover.hovered ? BrelkPalette.hover : "transparent"
    radius: 3
    Accessible.role: Accessible.ListItem
    Accessible.name: "/" + row.command.name
    Accessible.description: row.command.description
    Accessible.selected: row.selected
    Accessible.onPressAction: row.picked()

    HoverHandler { id: hover }
    TapHandler { onTapped: row.picked() }

    RowLayout {
        id: cells
        x: 8
        y: 4
        width: row.width - 16
        spacing: 12

        Text {
            text: "/" + row.command.name
            textFormat: Text.PlainText
            font: Fonts.monoFont(13)
            color: BrelkPalette.text
        }
        TText {
            id: description
            Layout.fillWidth: true
            classes: ["muted"]
            text: row.command.description
            elide: Text.ElideRight
            ToolTip.visible: descriptionHover.hovered && description.truncated
            ToolTip.text: description.text
            HoverHandler { id: descriptionHover }
        }
    }
}
