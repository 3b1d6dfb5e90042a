import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

// Tool tips show their text as typed, never as markup.
T.ToolTip {
    id: control

    // Centred over its owner, whose width is read through ItemWidth: an owner torn down while
    // the tip is open (at exit) reads as none instead of failing the binding.
    x: owner.present ? (owner.width - control.implicitWidth) / 2 : 0
    y: -control.implicitHeight - 4
    implicitWidth: Math.min(420, control.implicitContentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: control.implicitContentHeight + control.topPadding + control.bottomPadding
    margins: 6
    leftPadding: 8
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
    font: Fonts.interfaceFont(13)
    // Distinct flags, so their sum is their union.
    closePolicy: T.Popup.CloseOnEscape + T.Popup.CloseOnPressOutsideParent + T.Popup.CloseOnReleaseOutsideParent

    ItemWidth {
        id: owner
        item: control.parent
    }

    // A tip goes with its owner: when the owner is hidden (its popup or pane closed, its row
    // gone from view) no pointer can rest on it any more.
    Connections {
        target: control.parent
        function onVisibleChanged() {
            if (control.parent !== null && !control.parent.visible)
                control.close()
        }
    }

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: BrelkPalette.text
    }

    background: Rectangle {
        color: BrelkPalette.surfaceRaised
        border.color: BrelkPalette.border
        border.width: 1
        radius: 4
    }
}
