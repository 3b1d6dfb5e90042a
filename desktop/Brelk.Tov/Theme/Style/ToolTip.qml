import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

// Tool tips show their text as typed, never as markup.
T.ToolTip {
    id: control

    x: control.parent ? (control.parent.width - control.implicitWidth) / 2 : 0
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
