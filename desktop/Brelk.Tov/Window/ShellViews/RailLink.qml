import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme

// A link at the foot of the rail (active flows, shared board, terminal): icon, text and, for the
// active flows, the running dot.
Styled.Button {
    id: link

    property bool active: false
    property string iconKey: ""
    property string label: ""
    property bool showDot: false

    classes: link.active ? ["rail", "active"] : ["rail"]
    Layout.fillWidth: true
    Accessible.name: link.label
    ToolTip.text: link.label
    ToolTip.visible: link.hovered
    ToolTip.delay: 600

    contentItem: RowLayout {
        spacing: 8
        TPathIcon {
            Layout.preferredWidth: 15
            Layout.preferredHeight: 15
            iconKey: link.iconKey
            foreground: BrelkPalette.mutedText
        }
        TText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: link.label
            elide: Text.ElideRight
            font: Fonts.interfaceFont(14, 500)
            color: link.partLook.style.foreground
            Accessible.ignored: true
        }
        TPathIcon {
            visible: link.showDot
            Layout.preferredWidth: 9
            Layout.preferredHeight: 9
            iconKey: "DotIcon"
            classes: ["running"]
        }
    }
}
