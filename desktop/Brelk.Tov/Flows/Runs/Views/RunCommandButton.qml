import QtQuick
import Brelk as Styled
import Brelk.FlowRunViews

// A button that runs a command of a view model with an optional parameter, enabled while the
// command can run.
Styled.Button {
    id: button

    property RunUiCommand command: null
    property var parameter: undefined

    enabled: button.command ? button.command.canExecute : false
    onClicked: if (button.command) button.command.execute(button.parameter)
}
