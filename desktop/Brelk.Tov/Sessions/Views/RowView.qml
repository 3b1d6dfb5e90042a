import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Sessions

// A pending card in the plain form of a feed row: its heading and its text.
ColumnLayout {
    id: view

    required property PendingCard row
    // A row among a round's calls: its body starts right of the calls' guide line.
    property bool nestedInCalls: false
    // The left margin of a row of the feed.
    property real indent: 0

    spacing: 2
    Accessible.role: Accessible.StaticText
    Accessible.name: view.row ? view.row.accessibleName : ""

    TText {
        Layout.fillWidth: true
        Layout.leftMargin: view.nestedInCalls ? 31 : view.indent
        classes: ["muted"]
        font.pixelSize: 12
        text: view.row ? view.row.label : ""
        visible: text !== ""
    }
    TSelectableText {
        Layout.fillWidth: true
        Layout.leftMargin: view.nestedInCalls ? 31 : view.indent
        text: view.row ? view.row.text : ""
        wrapMode: TextEdit.Wrap
        visible: text !== ""
    }
}
