import QtQuick
import Brelk.Theme

// A small framed word on the surface colour: an entry's kind, STALE, ARCHIVE, or a message's
// DM or Channel. The text's classes colour it ("error", "asking", "running", "muted").
Rectangle {
    id: badge

    property string text: ""
    property var classes: []
    property bool mono: true
    property int pixelSize: 11
    property int weight: 600
    property int horizontalPadding: 6
    property int verticalPadding: 2

    implicitWidth: word.implicitWidth + 2 * badge.horizontalPadding + 2
    implicitHeight: word.implicitHeight + 2 * badge.verticalPadding + 2
    radius: 4
    color: BrelkPalette.surface
    border.width: 1
    border.color: BrelkPalette.border
    Accessible.role: Accessible.StaticText
    Accessible.name: badge.text

    TText {
        id: word
        anchors.centerIn: parent
        classes: badge.classes
        text: badge.text
        font: badge.mono ? Fonts.monoFont(badge.pixelSize, badge.weight) : Fonts.interfaceFont(badge.pixelSize, badge.weight)
        Accessible.ignored: true
    }
}
