import QtQuick
import QtQuick.Controls
import Brelk.Tov

// The main window: it shows the view of whatever view model it holds; a view model
// whose view is not built yet shows an empty page. Only one text element shows a
// selection at a time: the one that last took the focus.
ApplicationWindow {
    id: window

    property QtObject viewModel
    // Asked before the window closes: `allowClose()` false keeps it open.
    property QtObject closeGuard
    property Item selectionOwner: null

    width: 1280
    height: 810
    minimumWidth: 700
    minimumHeight: 400

    onClosing: (close) => {
        if (window.closeGuard)
            close.accepted = window.closeGuard.allowClose()
    }

    function selectableOf(item) {
        for (let it = item; it; it = it.parent) {
            if (it.selectedText !== undefined && typeof it.deselect === "function")
                return it
        }
        return null
    }

    onActiveFocusItemChanged: {
        const owner = selectableOf(window.activeFocusItem)
        if (owner === window.selectionOwner)
            return
        if (window.selectionOwner)
            window.selectionOwner.deselect()
        window.selectionOwner = owner
    }

    ContentView {
        anchors.fill: parent
        model: window.viewModel
    }
}
