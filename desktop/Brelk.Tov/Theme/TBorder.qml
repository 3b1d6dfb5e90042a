import QtQuick
import Brelk.Theme

// A border of the theme ("card", "inset", "banner", ...): background, border, corner radius
// and padding around its content.
Item {
    id: b

    property var classes: []
    readonly property styleLook look: StyleSheet.look("Border", b.classes, [], "")
    default property alias content: inner.data

    property color background: b.look.background
    property color borderColor: b.look.borderBrush
    property real radius: b.look.cornerRadius
    property real borderLeft: b.look.borderLeft
    property real borderTop: b.look.borderTop
    property real borderRight: b.look.borderRight
    property real borderBottom: b.look.borderBottom
    property real paddingLeft: b.look.paddingLeft
    property real paddingTop: b.look.paddingTop
    property real paddingRight: b.look.paddingRight
    property real paddingBottom: b.look.paddingBottom
    readonly property bool uniform: b.borderLeft === b.borderTop && b.borderTop === b.borderRight
                                    && b.borderRight === b.borderBottom

    implicitWidth: inner.childrenRect.width + b.paddingLeft + b.paddingRight + b.borderLeft + b.borderRight
    implicitHeight: inner.childrenRect.height + b.paddingTop + b.paddingBottom + b.borderTop + b.borderBottom

    Rectangle {
        objectName: "Background"
        anchors.fill: parent
        color: b.background
        radius: b.radius
        border.width: b.uniform ? b.borderTop : 0
        border.color: b.borderColor
    }
    // Sides of differing thickness, such as a banner's bar on the left.
    Rectangle {
        visible: !b.uniform && b.borderLeft > 0
        width: b.borderLeft
        height: parent.height
        color: b.borderColor
    }
    Rectangle {
        visible: !b.uniform && b.borderTop > 0
        width: parent.width
        height: b.borderTop
        color: b.borderColor
    }
    Rectangle {
        visible: !b.uniform && b.borderRight > 0
        x: parent.width - width
        width: b.borderRight
        height: parent.height
        color: b.borderColor
    }
    Rectangle {
        visible: !b.uniform && b.borderBottom > 0
        y: parent.height - height
        width: parent.width
        height: b.borderBottom
        color: b.borderColor
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: b.borderLeft + b.paddingLeft
        anchors.topMargin: b.borderTop + b.paddingTop
        anchors.rightMargin: b.borderRight + b.paddingRight
        anchors.bottomMargin: b.borderBottom + b.paddingBottom
    }
}
