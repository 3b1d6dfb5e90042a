import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.FlowViews

// One gathered input of a paused node: its name, muted in monospace, and its value as
// selectable monospace text.
RowLayout {
    id: r

    required property flowKeyValue modelData
    readonly property string key: r.modelData.key
    readonly property string value: r.modelData.value

    spacing: 8
    TText {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 2
        classes: ["muted"]
        text: r.key
        font: Fonts.monoFont(11)
    }
    TSelectableText {
        Layout.fillWidth: true
        Layout.topMargin: 2
        Layout.bottomMargin: 2
        classes: ["mono"]
        text: r.value
        font: Fonts.monoFont(11)
    }
}
