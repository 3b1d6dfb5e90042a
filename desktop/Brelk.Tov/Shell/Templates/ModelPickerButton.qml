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
    implicitHeight: Math.max(picker.look.values.minHeight ?? 32,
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
            color: picker.look.values.foreground ?? BrelkPalette.text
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
        color: picker.rootLook.values.background ?? picker.look.values.background ?? "transparent"
        border.color: picker.rootLook.values.borderBrush ?? picker.look.values.borderBrush ?? "transparent"
        border.width: picker.look.values.borderTop ?? 1
        radius: picker.look.values.cornerRadius ?? 0
    }

    T.Popup {
        id: flyout
        objectName: "Flyout"
        y: picker.height + 4
        width: picker.flyoutWidth
        leftPadding: (picker.flyoutLook.values.paddingLeft ?? 0) + (picker.flyoutLook.values.borderLeft ?? 0)
        topPadding: (picker.flyoutLook.values.paddingTop ?? 0) + (picker.flyoutLook.values.borderTop ?? 0)
        rightPadding: (picker.flyoutLook.values.paddingRight ?? 0) + (picker.flyoutLook.values.borderRight ?? 0)
        bottomPadding: (picker.flyoutLook.values.paddingBottom ?? 0) + (picker.flyoutLook.values.borderBottom ?? 0)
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
            color: picker.flyoutLook.values.background ?? BrelkPalette.surfaceRaised
            border.color: picker.flyoutLook.values.borderBrush ?? BrelkPalette.fieldBorder
            border.width: picker.flyoutLook.values.borderTop ?? 1
            radius: picker.flyoutLook.values.cornerRadius ?? 0
        }
    }
}
