import QtQuick
import QtQuick.Controls
import Brelk.Tov

// The main window: it shows the view of whatever view model it holds.
ApplicationWindow {
    id: window

    property QtObject viewModel

    width: 1280
    height: 810
    minimumWidth: 700
    minimumHeight: 400
    visible: true

    Loader {
        id: content
        anchors.fill: parent
        sourceComponent: window.viewModel instanceof PreparationViewModel ? preparationView : null
    }

    Component {
        id: preparationView
        PreparationView {
            model: window.viewModel as PreparationViewModel
        }
    }
}
