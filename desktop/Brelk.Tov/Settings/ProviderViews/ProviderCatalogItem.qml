import QtQuick
import Brelk as Styled
import Brelk.Theme
import Brelk.ProviderViews

// One preset of a catalogue group: a button with its label in the monospaced font.
Item {
    id: item

    required property catalogItem modelData

    signal picked(providerKindItem kind)

    implicitWidth: button.implicitWidth + 4
    implicitHeight: button.implicitHeight + 4

    Styled.Button {
        id: button
        text: item.modelData.label
        font: Fonts.monoFont(13)
        onClicked: item.picked(item.modelData.kind)
    }
}
