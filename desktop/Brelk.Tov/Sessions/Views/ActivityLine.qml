import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Brelk.Theme
import Brelk.SessionViews

// The live line of a running session: a turning arc, what the agent does now and for how
// long, and a preview of the command under way.
ColumnLayout {
    id: line

    required property WorkActivity activity

    spacing: 3
    Accessible.role: Accessible.StaticText
    Accessible.name: line.activity.accessibleName

    RowLayout {
        Layout.leftMargin: 18
        spacing: 6
        ToolTip.visible: lineHover.hovered
        ToolTip.text: line.activity.accessibleName

        HoverHandler { id: lineHover }

        Shape {
            objectName: "ActivitySpinner"
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14

            ShapePath {
                fillColor: "transparent"
                strokeColor: BrelkPalette.accent
                strokeWidth: 2
                capStyle: ShapePath.FlatCap
                PathAngleArc {
                    centerX: 7
                    centerY: 7
                    radiusX: 6
                    radiusY: 6
                    startAngle: 0
                    sweepAngle: 270
                }
            }
            RotationAnimation on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: line.visible
            }
        }
        TText {
            Layout.fillWidth: true
            classes: ["muted"]
            text: line.activity.accessibleName
            // A retry's reason is the server's own words: room for a few lines of them.
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
        TText {
            classes: ["muted"]
            text: "· " + line.activity.elapsed
        }
    }
    TText {
        Layout.leftMargin: 20
        Layout.fillWidth: true
        visible: line.activity.hasPreview
        classes: ["muted"]
        font.pixelSize: 12
        text: line.activity.preview
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
    }
}
