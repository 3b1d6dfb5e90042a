import QtQuick
import Brelk.Theme

// A collapsible section: the "sectionDisclosure" header over a body shown only while expanded.
// The padding reaches the header only; the body is inset by the border thickness alone, and the
// border is drawn in front of both.
Item {
    id: e

    property var classes: []
    property string header: ""
    property Component headerContent: null
    // Or a header view of its own file, made with these initial (required) properties.
    property url headerSource: ""
    property var headerProperties: ({})
    // The classes of the header's text ("muted", ...).
    property var headerClasses: []
    property bool expanded: false
    // After a person opened or closed the section through its header.
    signal toggledByUser()
    default property alias content: body.data
    readonly property styleLook look: StyleSheet.look("Expander", e.classes, e.expanded ? ["expanded"] : [], "")
    // The border: drawn in front of header and body; the body is inset by it, the header not.
    property real borderThickness: e.look.borderTop
    property color borderColor: e.look.borderBrush
    property color background: e.look.background
    property real radius: e.look.cornerRadius
    // The header's accessible help text.
    property string description: ""
    readonly property real borderLeft: e.borderThickness
    readonly property real borderTop: e.borderThickness
    readonly property real borderRight: e.borderThickness
    readonly property real borderBottom: e.borderThickness
    property alias toggle: sectionToggle
    // The width the header asks for, for a section as wide as its header.
    readonly property real headerImplicitWidth: sectionToggle.implicitWidth

    implicitWidth: Math.max(sectionToggle.implicitWidth, body.implicitWidth + e.borderLeft + e.borderRight)
    implicitHeight: Math.max(e.look.minHeight, column.height)

    Rectangle {
        anchors.fill: parent
        color: e.background
        radius: e.radius
    }

    Column {
        id: column
        width: parent.width

        TSectionToggle {
            id: sectionToggle
            objectName: "SectionToggle"
            width: parent.width
            text: e.header
            headerContent: e.headerContent
            headerSource: e.headerSource
            headerProperties: e.headerProperties
            headerClasses: e.headerClasses
            checkable: false
            checked: e.expanded
            enabled: e.enabled
            leftPadding: e.look.paddingLeft
            topPadding: e.look.paddingTop
            rightPadding: e.look.paddingRight
            bottomPadding: e.look.paddingBottom
            Accessible.name: e.Accessible.name !== "" ? e.Accessible.name : e.header
            Accessible.checkable: true
            Accessible.description: e.description
            onClicked: {
                e.expanded = !e.expanded
                e.toggledByUser()
            }
        }
        Item {
            width: 1
            height: e.expanded ? e.borderTop : 0
        }
        // A column, so that the body's height follows its content once laid out, never while
        // a child is still measuring itself.
        Column {
            id: body
            objectName: "SectionBody"
            x: e.borderLeft
            width: parent.width - e.borderLeft - e.borderRight
            visible: e.expanded
            height: visible ? implicitHeight : 0
        }
        Item {
            width: 1
            height: e.expanded ? e.borderBottom : 0
        }
    }

    Rectangle {
        objectName: "SectionBorder"
        anchors.fill: parent
        z: 1
        color: "transparent"
        radius: e.radius
        border.width: e.borderThickness
        border.color: e.borderColor
    }
}
