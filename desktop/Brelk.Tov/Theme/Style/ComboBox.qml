pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

T.ComboBox {
    id: control

    property var classes: []
    readonly property ControlLook look: ControlLook { control: control; kind: "ComboBox"; classes: control.classes }

    implicitWidth: Math.max(control.implicitBackgroundWidth + control.leftInset + control.rightInset,
                            control.implicitContentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.look.style.minHeight,
                             control.implicitContentHeight + control.topPadding + control.bottomPadding)
    leftPadding: 10
    rightPadding: 30
    font: Fonts.interfaceFont(14)

    Accessible.name: control.displayText

    delegate: T.ItemDelegate {
        id: item
        // The entries are texts.
        required property string modelData
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 30
        leftPadding: 10
        highlighted: control.highlightedIndex === item.index
        // The entry now chosen carries a check mark.
        readonly property bool current: control.currentIndex === item.index
        rightPadding: item.current ? 28 : 10
        text: item.modelData
        // The entry's text names it for assistive tools.
        Accessible.name: item.text
        Accessible.selected: item.current
        contentItem: Text {
            text: item.text
            textFormat: Text.PlainText
            font: control.font
            color: BrelkPalette.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        PathIconPainter {
            objectName: "CurrentMark"
            visible: item.current
            x: item.width - width - 10
            y: (item.height - height) / 2
            width: 12
            height: 12
            icon: "CheckIcon"
            color: BrelkPalette.accent
        }
        background: Rectangle {
            radius: 4
            color: item.down ? BrelkPalette.active : item.highlighted || item.hovered ? BrelkPalette.hover : "transparent"
        }
    }

    indicator: PathIconPainter {
        x: control.width - width - 10
        y: (control.height - height) / 2
        width: 10
        height: 10
        icon: "ChevronIcon"
        color: BrelkPalette.mutedText
        rotation: 90
    }

    contentItem: Text {
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        color: control.look.style.foreground
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 140
        color: control.hovered ? BrelkPalette.hover : (control.look.style.background)
        border.color: control.look.style.borderBrush
        border.width: control.look.style.borderTop
        radius: control.look.style.cornerRadius
    }

    popup: T.Popup {
        y: control.height + 2
        width: control.width
        implicitHeight: Math.min(implicitContentHeight + 10, 320)
        padding: 5

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
        }

        background: Rectangle {
            color: BrelkPalette.surfaceRaised
            border.color: BrelkPalette.border
            border.width: 1
            radius: 8
        }
    }
}
