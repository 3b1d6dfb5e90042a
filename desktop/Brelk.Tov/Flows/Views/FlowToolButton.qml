import QtQuick
import Brelk as Styled
import Brelk.Theme
import Brelk.FlowViews

// A toolbar button of the flow editor: padding 9 × 3, at least 26 high, text of size 12; it
// runs its command (with `parameter`) and is enabled as the command allows, unless `allowed`
// says no.
Styled.Button {
    id: b

    property QtObject command: null
    property var parameter: undefined
    property bool allowed: true
    readonly property FlowUiCommand uiCommand: b.command as FlowUiCommand

    leftPadding: 9; rightPadding: 9; topPadding: 3; bottomPadding: 3
    implicitHeight: Math.max(26, implicitContentHeight + topPadding + bottomPadding)
    font: Fonts.interfaceFont(12, b.look.style.fontWeight)
    enabled: b.allowed && (b.uiCommand ? b.uiCommand.canExecute : true)
    onClicked: if (b.uiCommand) b.uiCommand.execute(b.parameter)
}
