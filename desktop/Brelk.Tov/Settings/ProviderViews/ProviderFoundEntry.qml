import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Navigation
import Brelk.Theme
import Brelk.ProviderViews

// A key or server found on this computer, on the catalogue step: the preset's name, what was
// found, and "Connect". In a narrow catalogue the description moves under the name.
GridLayout {
    id: entry

    required property providerKindItem modelData
    property bool narrow: false

    signal connect(providerKindItem kind)

    columns: 3
    columnSpacing: 6
    rowSpacing: 2

    TText {
        text: entry.modelData.preset
        font: Fonts.monoFont(14)
        Layout.row: 0
        Layout.column: 0
        Layout.alignment: Qt.AlignVCenter
    }
    TText {
        objectName: "FoundDescription"
        classes: ["muted", "discoveryDescription"]
        text: entry.modelData.found
        wrapMode: Text.Wrap
        Layout.row: entry.narrow ? 1 : 0
        Layout.column: entry.narrow ? 0 : 1
        Layout.columnSpan: entry.narrow ? 3 : 1
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
    }
    Styled.Button {
        objectName: "FoundConnect"
        text: Tov.text("Connect")
        Accessible.description: entry.modelData.preset
        Layout.row: 0
        Layout.column: 2
        onClicked: entry.connect(entry.modelData)
    }
}
