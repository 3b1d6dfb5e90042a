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

    // The text element that is `item` or holds it (a text edit or a text input), or null.
    function selectableOf(item: Item): Item {
        for (var it = item; it !== null; it = it.parent) {
            if ((it as TextEdit) !== null || (it as TextInput) !== null)
                return it
        }
        return null
    }

    // One function per kind of text element: Qt 6.4's compiler now and then crashes on a call
    // on a cast result held in a local.
    function deselectEdit(edit: TextEdit) {
        if (edit !== null)
            edit.deselect()
    }

    function deselectInput(input: TextInput) {
        if (input !== null)
            input.deselect()
    }

    function deselect(item: Item) {
        window.deselectEdit(item as TextEdit)
        window.deselectInput(item as TextInput)
    }

    onActiveFocusItemChanged: {
        var owner = window.selectableOf(window.activeFocusItem)
        if (owner === window.selectionOwner)
            return
        if (window.selectionOwner !== null)
            window.deselect(window.selectionOwner)
        window.selectionOwner = owner
    }

    ContentView {
        anchors.fill: parent
        model: window.viewModel
    }
}
