import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

// The model picker of the session view: a drop-down button showing the chosen model that opens
// a flyout below it. The flyout's contents (a search box, a ModelList) are the picker's children.
// While the flyout is open the button keeps the active look with the link-coloured border, even
// under the pointer.
T.Button {
    id: picker

    property var classes: ["modelPicker"]
    default property alias flyoutContent: flyoutColumn.data
    property alias flyout: flyout
    property real flyoutWidth: 320
    readonly property ControlLook look: ControlLook { control: picker; kind: "DropDownButton"; classes: picker.classes }
    readonly property ControlLook rootLook: ControlLook {
        control: picker
        kind: "DropDownButton"
        classes: picker.classes
        part: "RootBorder"
        extraStates: flyout.visible ? ["open"] : []
    }
    readonly property ControlLook flyoutLook: ControlLook { kind: "FlyoutPresenter"; classes: picker.classes }

    implicitWidth: Math.max(picker.implicitBackgroundWidth, picker.implicitContentWidth + picker.leftPadding + picker.rightPadding)
    implicitHeight: Math.max(picker.look.style.minHeight,
                             picker.implicitContentHeight + picker.topPadding + picker.bottomPadding)
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    font: Fonts.interfaceFont(13)

    Accessible.name: picker.text
    Accessible.onPressAction: picker.clicked()
    onClicked: flyout.visible ? flyout.close() : flyout.open()

    contentItem: Row {
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: picker.text
            textFormat: Text.PlainText
            font: picker.font
            color: picker.look.style.foreground
            elide: Text.ElideRight
        }
        PathIconPainter {
            anchors.verticalCenter: parent.verticalCenter
            width: 9
            height: 9
            icon: "ChevronIcon"
            color: BrelkPalette.mutedText
            rotation: 90
        }
    }

    background: Rectangle {
        objectName: "RootBorder"
        implicitWidth: 120
        color: picker.rootLook.style.background
        border.color: picker.rootLook.style.borderBrush
        border.width: picker.look.style.borderTop
        radius: picker.look.style.cornerRadius
    }

    T.Popup {
        id: flyout
        objectName: "Flyout"
        y: picker.height + 4
        width: picker.flyoutWidth
        leftPadding: picker.flyoutLook.style.paddingLeft + picker.flyoutLook.style.borderLeft
        topPadding: picker.flyoutLook.style.paddingTop + picker.flyoutLook.style.borderTop
        rightPadding: picker.flyoutLook.style.paddingRight + picker.flyoutLook.style.borderRight
        bottomPadding: picker.flyoutLook.style.paddingBottom + picker.flyoutLook.style.borderBottom
        implicitHeight: flyoutColumn.implicitHeight + topPadding + bottomPadding
        // Distinct flags: their sum is both.
        closePolicy: T.Popup.CloseOnEscape + T.Popup.CloseOnPressOutsideParent

        Column {
            id: flyoutColumn
            width: parent.width
            spacing: 8
        }

        background: Rectangle {
            objectName: "FlyoutPresenter"
            color: picker.flyoutLook.style.background
            border.color: picker.flyoutLook.style.borderBrush
            border.width: picker.flyoutLook.style.borderTop
            radius: picker.flyoutLook.style.cornerRadius
        }
    }
}
