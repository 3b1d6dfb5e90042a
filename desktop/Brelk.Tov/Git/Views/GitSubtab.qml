import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.GitViews

// A subtab of the worktree detail: an underlined text button, semibold and underlined in the
// accent colour while `active`, with an optional muted count beside its text.
AbstractButton {
    id: tab

    property QtObject command: null
    property bool active: false
    property string count: ""
    property bool compact: false
    readonly property GitCommand uiCommand: tab.command as GitCommand

    leftPadding: tab.compact ? 7 : 10
    rightPadding: tab.compact ? 7 : 10
    topPadding: tab.compact ? 6 : 7
    bottomPadding: tab.compact ? 6 : 7
    implicitWidth: tab.implicitContentWidth + tab.leftPadding + tab.rightPadding
    implicitHeight: Math.max(32, tab.implicitContentHeight + tab.topPadding + tab.bottomPadding)
    font: Fonts.interfaceFont(tab.compact ? 12 : 12.5, tab.active ? 600 : 400)
    checkable: false
    Accessible.role: Accessible.PageTab
    Accessible.name: tab.text
    Accessible.selectable: true
    Accessible.selected: tab.active
    Accessible.onPressAction: tab.clicked()
    onClicked: if (tab.uiCommand) tab.uiCommand.execute(undefined)

    contentItem: Row {
        spacing: 6
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: tab.text
            textFormat: Text.PlainText
            font: tab.font
            color: tab.active ? BrelkPalette.text : BrelkPalette.mutedText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: tab.count !== ""
            text: tab.count
            textFormat: Text.PlainText
            font: Fonts.monoFont(11)
            color: BrelkPalette.mutedText
        }
    }

    background: Item {
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 2
            color: tab.active ? BrelkPalette.accent : "transparent"
        }
    }
}
