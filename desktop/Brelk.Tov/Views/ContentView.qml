import QtQuick
import Brelk.Tov
import Brelk.Rail

// The view of a view model: the window's content and, later, every tab's body. A view model
// whose view is not built yet shows an empty page. Each view is made when its model first shows.
Loader {
    id: content

    property QtObject model

    sourceComponent: content.model instanceof PreparationViewModel ? preparationView
        : content.model instanceof HistoryViewModel ? historyView
        : emptyPage

    Component {
        id: preparationView
        PreparationView {
            model: content.model as PreparationViewModel
        }
    }

    Component {
        id: historyView
        HistoryPanel {
            model: content.model as HistoryViewModel
        }
    }

    Component {
        id: emptyPage
        Item {}
    }
}
