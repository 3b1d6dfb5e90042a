import QtQuick
import Brelk as Styled
import QtQuick.Layouts
import Brelk.Theme
import Brelk.FlowViews

// One node kind in the quick-add list: display name (600, 13) with its category at the right,
// then its type id and one line of description, each cut with "…". Pressing it adds the kind.
Styled.Button {
    id: r

    required property flowNodeKind modelData
    required property int index
    required property FlowQuickAddViewModel quickAdd
    property bool selected: false

    classes: r.selected ? ["rail", "active"] : ["rail"]
    text: r.modelData.displayName
    Accessible.name: r.text
    onClicked: (r.quickAdd.selectCommand as FlowUiCommand).execute(r.modelData)
    contentItem: Column {
        spacing: 2
        RowLayout {
            width: parent.width
            spacing: 6
            TText {
                Layout.fillWidth: true
                text: r.modelData.displayName
                font: Fonts.interfaceFont(13, 600)
                elide: Text.ElideRight
            }
            TText {
                classes: ["muted"]
                text: r.modelData.category
                font: Fonts.interfaceFont(11)
            }
        }
        TText {
            width: parent.width
            classes: ["muted"]
            text: r.modelData.typeId
            font: Fonts.monoFont(11)
            elide: Text.ElideRight
        }
        TText {
            width: parent.width
            classes: ["muted"]
            text: r.modelData.description
            font: Fonts.interfaceFont(11)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
