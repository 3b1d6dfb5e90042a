import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import QtQuick.Templates as T
import Brelk.Theme

// A 28-high toggle of the tab strip showing a small window shape: the rail toggle and the task
// panel toggle. Checked it has no ground of its own; under the pointer it takes the raised
// surface colour.
T.Button {
    id: toggle

    // The icon's outline in an 18 x 16 grid.
    property string geometry: ""
    property string name: ""

    checkable: true
    implicitWidth: 28
    implicitHeight: 28
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: toggle.name
    Accessible.checkable: true
    Accessible.checked: toggle.checked
    Accessible.onPressAction: { toggle.toggle(); toggle.toggled() }
    Accessible.onToggleAction: { toggle.toggle(); toggle.toggled() }
    ToolTip.text: toggle.name
    ToolTip.visible: toggle.hovered
    ToolTip.delay: 600

    background: Rectangle {
        radius: 4
        color: toggle.hovered ? (toggle.checked ? BrelkPalette.surfaceRaised : BrelkPalette.hover) : "transparent"
    }

    contentItem: Item {
        Shape {
            anchors.centerIn: parent
            width: 14
            height: 14
            scale: 14 / 18
            ShapePath {
                fillColor: BrelkPalette.mutedText
                strokeColor: "transparent"
                fillRule: ShapePath.OddEvenFill
                PathSvg { path: toggle.geometry }
            }
        }
    }
}
