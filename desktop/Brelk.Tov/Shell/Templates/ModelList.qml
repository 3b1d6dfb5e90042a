pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Brelk as Styled
import Brelk.Theme
import Brelk.ShellTemplates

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
    readonly property var look: StyleSheet.resolve("ListBox", frame.classes, [], "")

    signal chosen(int index)

    color: frame.look.background ?? BrelkPalette.surface
    border.color: frame.look.borderBrush ?? BrelkPalette.border
    border.width: frame.look.borderTop ?? 1
    radius: frame.look.cornerRadius ?? 0
    implicitWidth: 280
    implicitHeight: Math.min(list.contentHeight, 300) + list.anchors.topMargin + list.anchors.bottomMargin

    ListView {
        id: list
        objectName: "ModelRows"
        anchors.fill: parent
        anchors.leftMargin: (frame.look.paddingLeft ?? 0) + frame.border.width
        anchors.topMargin: (frame.look.paddingTop ?? 0) + frame.border.width
        anchors.rightMargin: (frame.look.paddingRight ?? 0) + frame.border.width
        anchors.bottomMargin: (frame.look.paddingBottom ?? 0) + frame.border.width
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
            Accessible.onPressAction: row.clicked()
            onClicked: {
                list.currentIndex = row.index
                frame.chosen(row.index)
            }

            contentItem: TText {
                text: row.label
                classes: row.isHeader ? ["providerHeading"] : []
                color: row.isHeader ? (look.foreground ?? BrelkPalette.text)
                                    : (row.partLook.values.foreground ?? frame.look.foreground ?? BrelkPalette.text)
                font: row.isHeader ? Fonts.interfaceFont(look.fontSize ?? 12, look.fontWeight ?? 600)
                                   : Fonts.interfaceFont(13)
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                objectName: "PART_ContentPresenter"
                radius: 3
                color: row.isHeader ? "transparent" : (row.partLook.values.background ?? "transparent")
            }
        }
    }
}
