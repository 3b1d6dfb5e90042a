import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions

// The composer's model picker: a button with the session's model that opens, above it, a
// search box over the models the provider connections offer (grouped under each connection),
// "No matches." when nothing is left, and "Providers…". Choosing a row sends it to the host;
// the label changes with the snapshot that carries the new model. Each opening starts with an
// empty search.
ModelPickerButton {
    id: picker

    property SessionTabViewModel viewModel: null
    property bool compact: false
    readonly property bool isOpen: picker.flyout.visible

    objectName: "ModelPicker"
    text: picker.viewModel ? picker.viewModel.modelLabel : ""
    leftPadding: 10
    rightPadding: 10
    topPadding: 2
    bottomPadding: 2
    implicitHeight: Math.max(picker.compact ? 26 : picker.look.style.minHeight,
                             picker.implicitContentHeight + picker.topPadding + picker.bottomPadding)
    flyoutWidth: 300 + picker.flyout.leftPadding + picker.flyout.rightPadding
    Accessible.name: Tov.text("Model")
    Accessible.description: picker.text
    ToolTip.visible: picker.hovered && !picker.isOpen
    ToolTip.text: picker.text
    ToolTip.delay: 600

    // Chooses the row at that place: a heading does nothing and leaves the menu open.
    function choose(index: int) {
        if (picker.viewModel === null || !menu.isChoice(index)) return
        menu.choose(index)
        picker.flyout.close()
    }
    function chooseFirst(focusOnly: bool) {
        picker.chooseRow(menu.firstModelRow(), focusOnly)
    }
    // Chooses the row, or only moves the list's selection and focus to it.
    function chooseRow(index: int, focusOnly: bool) {
        if (index < 0) return
        if (!focusOnly) {
            picker.choose(index)
            return
        }
        matches.currentIndex = index
        matches.list.positionViewAtIndex(index, ListView.Contain)
        matches.list.forceActiveFocus()
    }
    function openProviders() {
        if (!picker.viewModel) return
        picker.flyout.close()
        const page = picker.viewModel.providersPage as UiCommand
        if (page && page.canExecute) page.execute()
    }

    onViewModelChanged: picker.flyout.close()
    Component.onDestruction: picker.flyout.close()

    Binding {
        target: picker.flyout
        property: "y"
        value: -picker.flyout.height - 4
    }
    Connections {
        target: picker.flyout
        // The popup is laid out once it has opened; the current model is marked in the list.
        function onOpened() {
            matches.currentIndex = menu.currentRow()
            if (matches.currentIndex >= 0) matches.list.positionViewAtIndex(matches.currentIndex, ListView.Contain)
            search.forceActiveFocus()
        }
    }

    ModelPickerViewModel {
        id: menu
        session: picker.flyout.visible ? picker.viewModel : null
        // A search keeps the current model marked while it is among the matches.
        onResultsChanged: matches.currentIndex = menu.currentRow()
    }

    Column {
        id: menuColumn
        objectName: "Menu"
        width: 300
        spacing: 6

        Styled.TextField {
            id: search
            objectName: "Search"
            width: parent.width
            placeholderText: Tov.text("SearchModels")
            Accessible.name: Tov.text("SearchModels")
            text: menu.query
            onTextChanged: if (menu.query !== search.text) menu.query = search.text
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) picker.chooseFirst(false)
                else if (event.key === Qt.Key_Down) picker.chooseFirst(true)
                else return
                event.accepted = true
            }
        }
        ModelList {
            id: matches
            objectName: "Matches"
            width: parent.width
            height: Math.min(matches.implicitHeight, 300)
            visible: menu.count > 0
            model: menu.results
            Accessible.role: Accessible.List
            Accessible.name: Tov.text("Model")
    Accessible.description: picker.text
            onChosen: (index) => picker.choose(index)
            // Enter on the list's selected row; the arrows are the list's own.
            Keys.onPressed: (event) => {
                if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) return
                if (matches.currentIndex < 0 || matches.currentIndex >= menu.count) return
                event.accepted = true
                picker.choose(matches.currentIndex)
            }
        }
        TText {
            objectName: "NoMatches"
            classes: ["muted"]
            visible: menu.count === 0
            text: Tov.text("NoMatches")
        }
        Styled.Button {
            objectName: "ProvidersButton"
            classes: ["quiet"]
            text: Tov.text("ProvidersMenu")
            onClicked: picker.openProviders()
        }
    }
}
