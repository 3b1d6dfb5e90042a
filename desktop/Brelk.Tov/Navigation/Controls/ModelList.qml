pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation

// A framed list of models (the model picker's results, a provider's models in the settings):
// rows light up under the pointer and show the chosen one in the active colour. A row whose
// `header` is true is a provider's name above its models, not a choice. The model gives each
// row `label` and `header`, or plain texts; `delegate` may be replaced (rows of check boxes).
Rectangle {
    id: frame

    property var classes: ["modelList"]
    property alias model: list.model
    property alias delegate: list.delegate
    property alias currentIndex: list.currentIndex
    property alias list: list
    readonly property styleLook look: StyleSheet.look("ListBox", frame.classes, [], "")
    // A provider's name above its models.
    readonly property styleLook headingLook: StyleSheet.look("TextBlock", ["providerHeading"], [], "")
    readonly property real borderWidth: frame.look.borderTop

    signal chosen(int index)

    color: frame.look.hasBackground ? frame.look.background : BrelkPalette.surface
    border.color: frame.look.hasBorderBrush ? frame.look.borderBrush : BrelkPalette.border
    border.width: frame.borderWidth
    radius: frame.look.cornerRadius
    implicitWidth: 280
    implicitHeight: Math.min(list.contentHeight, 300) + list.anchors.topMargin + list.anchors.bottomMargin

    ListView {
        id: list
        objectName: "ModelRows"
        anchors.fill: parent
        anchors.leftMargin: frame.look.paddingLeft + frame.borderWidth
        anchors.topMargin: frame.look.paddingTop + frame.borderWidth
        anchors.rightMargin: frame.look.paddingRight + frame.borderWidth
        anchors.bottomMargin: frame.look.paddingBottom + frame.borderWidth
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        currentIndex: -1
        ScrollBar.vertical: Styled.ScrollBar { policy: T.ScrollBar.AsNeeded }
        Accessible.role: Accessible.List

        delegate: T.ItemDelegate {
            id: row
            required property var modelData
            required property int index
            readonly property bool isHeader: ModelRows.isHeader(row.modelData)
            readonly property string label: ModelRows.label(row.modelData)
            readonly property ControlLook partLook: ControlLook {
                control: row
                kind: "ListBoxItem"
                classes: frame.classes
                part: "PART_ContentPresenter"
                extraStates: list.currentIndex === row.index ? ["selected"] : []
            }

            objectName: "Model" + row.index
            width: ListView.view ? ListView.view.width : implicitWidth
            enabled: !row.isHeader
            hoverEnabled: true
            leftPadding: 8
            rightPadding: 8
            topPadding: 5
            bottomPadding: 5
            implicitHeight: row.implicitContentHeight + row.topPadding + row.bottomPadding
            Accessible.role: row.isHeader ? Accessible.StaticText : Accessible.ListItem
            Accessible.name: row.label
            Accessible.selected: list.currentIndex === row.index
            Accessible.onPressAction: row.clicked()
            onClicked: {
                list.currentIndex = row.index
                frame.chosen(row.index)
            }

            contentItem: TText {
                text: row.label
                classes: row.isHeader ? ["providerHeading"] : []
                color: row.isHeader ? frame.headingLook.foreground
                                    : row.partLook.style.hasForeground ? row.partLook.style.foreground : frame.look.foreground
                font: row.isHeader ? Fonts.interfaceFont(frame.headingLook.fontSize, frame.headingLook.fontWeight)
                                   : Fonts.interfaceFont(13)
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                objectName: "PART_ContentPresenter"
                radius: 3
                color: row.isHeader ? "transparent" : row.partLook.style.background
            }
        }
    }
}
