import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme

// Back or forward in the tab history: a quiet 28 x 28 button with the chevron, faded while there
// is nothing in its direction.
Styled.Button {
    id: button

    property string name: ""
    property bool flipped: false

    classes: ["quiet", "tabHistory"]
    implicitWidth: 28
    implicitHeight: 28
    padding: 0
    opacity: button.enabled ? 1 : 0.45
    Accessible.name: button.name
    ToolTip.text: button.name
    ToolTip.visible: button.hovered
    ToolTip.delay: 600

    background: Rectangle {
        radius: 4
        color: button.hovered && button.enabled ? BrelkPalette.hover : "transparent"
    }
    contentItem: Item {
        TPathIcon {
            anchors.centerIn: parent
            width: 16
            height: 16
            iconKey: "HistoryChevronIcon"
            foreground: BrelkPalette.mutedText
            transform: Scale { origin.x: 8; xScale: button.flipped ? -1 : 1 }
        }
    }
}
