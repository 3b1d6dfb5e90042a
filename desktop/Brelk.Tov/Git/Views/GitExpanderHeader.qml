import QtQuick
import QtQuick.Controls
import Brelk.Theme

// The header of a collapsible row of the Git panel's lists: a button the size of the header
// that opens and closes the row, under the header's own content (its children).
Item {
    id: header

    property bool expanded: false
    property string accessibleName: ""
    property real paddingLeft: 8
    property real paddingTop: 3
    property real minHeight: 27
    property color expandedColor: BrelkPalette.active
    default property alias content: area.data

    signal toggled(bool expanded)

    implicitHeight: Math.max(header.minHeight, area.childrenRect.height + 2 * header.paddingTop)

    AbstractButton {
        id: toggle
        objectName: "SectionToggle"
        anchors.fill: parent
        Accessible.role: Accessible.Button
        Accessible.name: header.accessibleName
        Accessible.checkable: true
        Accessible.checked: header.expanded
        Accessible.onPressAction: toggle.clicked()
        onClicked: {
            header.expanded = !header.expanded
            header.toggled(header.expanded)
        }
        background: Rectangle {
            radius: 4
            color: header.expanded ? header.expandedColor : toggle.hovered ? BrelkPalette.hover : "transparent"
        }
    }

    Item {
        id: area
        x: header.paddingLeft
        y: Math.max(header.paddingTop, (header.height - height) / 2)
        width: header.width - 2 * header.paddingLeft
        height: childrenRect.height
    }
}
