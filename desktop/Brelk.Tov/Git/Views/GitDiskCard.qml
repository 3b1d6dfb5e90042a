import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.GitViews

// A card of the disk view: its title and action (the action under the title in a narrow
// workspace), the empty sentence while it has nothing, else its rows.
Rectangle {
    id: card

    property string title: ""
    property string actionText: ""
    property QtObject actionCommand: null
    property bool hasItems: false
    property string emptyText: ""
    property bool narrow: false
    default property alias rows: list.data

    implicitHeight: stack.implicitHeight + 28
    radius: 8
    color: BrelkPalette.surface
    border.width: 1
    border.color: BrelkPalette.border

    Column {
        id: stack
        x: 14
        y: 14
        width: card.width - 28
        spacing: 8

        GridLayout {
            width: parent.width
            columns: card.narrow ? 1 : 2
            columnSpacing: 8
            rowSpacing: 6
            TText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                classes: ["heading"]
                text: card.title
                Accessible.role: Accessible.Heading
            }
            GitToolButton {
                primary: true
                text: card.actionText
                allowed: card.hasItems
                command: card.actionCommand
            }
        }
        TText {
            width: parent.width
            visible: !card.hasItems
            wrapMode: Text.Wrap
            classes: ["muted"]
            text: card.emptyText
        }
        Column {
            id: list
            width: parent.width
            visible: card.hasItems
            spacing: 2
        }
    }
}
