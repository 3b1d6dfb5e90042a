import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme

// One of the rail's three pane tabs (Agents, Files, Git): icon, name and, for Agents, the
// waiting badge; the secondary text colour, the text colour while its pane shows.
Styled.Button {
    id: mode

    property bool active: false
    property string iconKey: ""
    property string label: ""
    property string badge: ""
    property bool showBadge: false
    property string badgeTip: ""

    classes: mode.active ? ["tab", "railMode", "active"] : ["tab", "railMode"]
    leftPadding: 4
    rightPadding: 4
    topPadding: 2
    bottomPadding: 2
    focusPolicy: Qt.StrongFocus
    Accessible.name: mode.label
    Accessible.description: mode.badgeTip

    background: Rectangle {
        color: mode.hovered && !mode.active ? BrelkPalette.hover : "transparent"
    }

    contentItem: Item {
        implicitHeight: 18
        RowLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width, implicitWidth)
            spacing: 4

            TPathIcon {
                Layout.preferredWidth: 13
                Layout.preferredHeight: 13
                iconKey: mode.iconKey
                foreground: mode.active ? BrelkPalette.text : BrelkPalette.secondaryText
            }
            TText {
                Layout.fillWidth: true
                text: mode.label
                elide: Text.ElideRight
                font: Fonts.interfaceFont(13)
                color: mode.active ? BrelkPalette.text : BrelkPalette.secondaryText
                Accessible.ignored: true
            }
            TText {
                objectName: "WaitingBadge"
                visible: mode.showBadge
                text: mode.badge
                font: Fonts.interfaceFont(11, 600)
                color: BrelkPalette.question
                Accessible.ignored: true
                ToolTip.text: mode.badgeTip
            }
        }
    }
}
