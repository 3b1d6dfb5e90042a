import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Brelk as Styled
import Brelk.Theme

// A button that holds one icon: a theme icon by key, or a shape of its own on a grid of
// `gridSize` units. Its tooltip shows while the pointer rests on it.
Styled.Button {
    id: button

    property string iconKey: ""
    property string geometry: ""
    property real gridSize: 24
    property real iconSize: 16
    property string tip: ""
    property color iconColor: button.look.style.hasForeground ? button.look.style.foreground : BrelkPalette.text

    classes: ["quiet"]
    ToolTip.visible: button.tip !== "" && button.hovered
    ToolTip.text: button.tip
    ToolTip.delay: 600

    contentItem: Item {
        implicitWidth: button.iconSize
        implicitHeight: button.iconSize

        PathIconPainter {
            anchors.centerIn: parent
            width: button.iconSize
            height: button.iconSize
            visible: button.iconKey !== ""
            icon: button.iconKey
            color: button.iconColor
        }
        Shape {
            width: button.gridSize
            height: button.gridSize
            visible: button.geometry !== ""
            transformOrigin: Item.TopLeft
            scale: button.iconSize / button.gridSize

            ShapePath {
                fillColor: button.iconColor
                strokeWidth: -1
                PathSvg { path: button.geometry }
            }
        }
    }
}
