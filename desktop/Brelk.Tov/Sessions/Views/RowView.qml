import QtQuick
import QtQuick.Layouts
import Brelk.Theme

// One feed row in its plain form: its heading and its text. The feed's own row templates take
// its place where they are given.
ColumnLayout {
    id: view

    required property var row
    // A row among a round's calls: its body starts right of the calls' guide line.
    property bool nestedInCalls: false
    // The left margin of a row of the feed.
    property real indent: 0

    spacing: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: view.row ? String(view.row.accessibleName) : ""

    TText {
        Layout.fillWidth: true
        Layout.leftMargin: view.nestedInCalls ? 31 : view.indent
        classes: ["muted"]
        font.pixelSize: 12
        text: view.row ? String(view.row.label) : ""
        visible: text !== ""
    }
    TSelectableText {
        Layout.fillWidth: true
        Layout.leftMargin: view.nestedInCalls ? 31 : view.indent
        text: view.row ? String(view.row.text) : ""
        wrapMode: TextEdit.Wrap
        visible: text !== ""
    }
}
