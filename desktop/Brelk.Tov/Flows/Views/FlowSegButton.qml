import QtQuick
import Brelk.Theme
import Brelk.FlowViews

// A segment of the flow editor's switches (Canvas/YAML, the side pane's tabs): transparent and
// muted, or on the active brush in full text colour and weight 600 while `active`.
FlowToolButton {
    id: s

    property bool active: false

    classes: s.active ? ["active"] : []
    leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
    font: Fonts.interfaceFont(12, s.active ? 600 : 400)
    Accessible.role: Accessible.PageTab
    Accessible.name: s.text

    contentItem: Text {
        text: s.text
        textFormat: Text.PlainText
        font: s.font
        color: s.active ? BrelkPalette.text : BrelkPalette.mutedText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitHeight: 26
        radius: 4
        color: s.active ? BrelkPalette.brush("ActiveBrush") : s.hovered ? BrelkPalette.hover : "transparent"
    }
}
