import QtQuick

// The frame of one item of a session feed list: the item's content stretched over the width,
// 7 units of space below it, named by the item's accessible name. It has no background, border
// or selection look: selecting an item or pointing at it changes nothing on screen.
//
//     delegate: FeedItemTheme {
//         required property FeedRowViewModel modelData
//         accessibleName: modelData.accessibleName
//         contentTemplate: Component { FeedRow { row: modelData; session: panel.viewModel } }
//     }
Item {
    id: frame

    property string accessibleName: ""
    property Component contentTemplate: null
    readonly property Item contentItem: presenter.item as Item

    implicitWidth: presenter.implicitWidth
    implicitHeight: presenter.implicitHeight + 7

    Accessible.role: Accessible.ListItem
    Accessible.name: frame.accessibleName

    Loader {
        id: presenter
        objectName: "ContentPresenter"
        width: frame.width
        sourceComponent: frame.contentTemplate
    }
}
