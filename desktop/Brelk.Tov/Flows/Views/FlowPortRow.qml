import QtQuick
import Brelk.Theme
import Brelk.FlowViews

// One output port's value: the port's name over its value in an inset box.
Column {
    id: r

    required property flowPortValue modelData
    readonly property string port: r.modelData.port
    readonly property string value: r.modelData.value

    spacing: 2
    topPadding: 2
    bottomPadding: 2
    TText {
        classes: ["muted"]
        text: r.port
        font: Fonts.monoFont(11)
    }
    TBorder {
        classes: ["inset"]
        width: r.width
        height: implicitHeight
        TSelectableText {
            width: parent.width
            classes: ["mono"]
            text: r.value
            font: Fonts.monoFont(11)
        }
    }
}
