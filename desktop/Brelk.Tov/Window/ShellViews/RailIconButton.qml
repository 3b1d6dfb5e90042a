import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme

// A quiet square button of the rail with one icon; its name is read out and shown as its tool tip.
Styled.Button {
    id: button

    property string name: ""
    property string iconKey: ""
    property real iconSize: 14

    classes: ["quiet"]
    implicitWidth: 30
    implicitHeight: 30
    padding: 0
    Accessible.name: button.name
    ToolTip.text: button.name
    ToolTip.visible: button.hovered
    ToolTip.delay: 600

    contentItem: Item {
        TPathIcon {
            anchors.centerIn: parent
            width: button.iconSize
            height: button.iconSize
            iconKey: button.iconKey
            foreground: BrelkPalette.mutedText
            opacity: button.enabled ? 1 : 0.45
        }
    }
}
