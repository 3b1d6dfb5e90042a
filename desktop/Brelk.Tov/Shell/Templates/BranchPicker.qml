pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Brelk as Styled
import Brelk.Theme

// The compact branch picker of the shell and the Git panel: branch names in the monospaced font,
// a drop-down exactly as wide as the box however long the names are, at most 240 high and then
// scrolling up and down, never sideways. A name too long for the box is cut with an ellipsis and
// shows in full as its tool tip. Its model is a list of branch names.
Styled.ComboBox {
    id: picker

    // The name read out for the box; the shown branch by default.
    property string accessibleName: picker.displayText
    readonly property ControlLook popupLook: ControlLook { control: picker; kind: "ComboBox"; classes: picker.classes; part: "PART_Popup" }
    readonly property ControlLook frameLook: ControlLook { control: picker; kind: "ComboBox"; classes: picker.classes; part: "PopupBorder" }

    // The box read without its type, for its delegate model, whose type the Qt 6.4 type
    // information leaves out.
    readonly property var untyped: picker

    classes: ["branchPicker"]
    leftPadding: picker.look.values.paddingLeft ?? 6
    topPadding: picker.look.values.paddingTop ?? 2
    bottomPadding: picker.look.values.paddingBottom ?? 2
    rightPadding: (picker.look.values.paddingRight ?? 6) + 16
    font: picker.look.values.font === "mono" ? Fonts.monoFont(picker.look.values.fontSize ?? 12)
                                             : Fonts.interfaceFont(picker.look.values.fontSize ?? 12)
    Accessible.name: picker.accessibleName

    indicator: PathIconPainter {
        x: picker.width - width - 6
        y: (picker.height - height) / 2
        width: 9
        height: 9
        icon: "ChevronIcon"
        color: BrelkPalette.mutedText
        rotation: 90
    }

    delegate: T.ItemDelegate {
        id: branch
        objectName: "Branch" + branch.index
        required property string modelData
        required property int index
        readonly property string name: branch.modelData
        readonly property ControlLook look: ControlLook { control: branch; kind: "ComboBoxItem"; classes: picker.classes }
        readonly property ControlLook partLook: ControlLook {
            control: branch
            kind: "ComboBoxItem"
            classes: picker.classes
            part: "PART_ContentPresenter"
            extraStates: picker.currentIndex === branch.index ? ["selected"] : []
        }

        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: Math.max(branch.look.values.minHeight ?? 24,
                                 branch.implicitContentHeight + branch.topPadding + branch.bottomPadding)
        leftPadding: branch.look.values.paddingLeft ?? 6
        topPadding: branch.look.values.paddingTop ?? 4
        rightPadding: branch.look.values.paddingRight ?? 6
        bottomPadding: branch.look.values.paddingBottom ?? 4
        highlighted: picker.highlightedIndex === branch.index
        hoverEnabled: true
        Accessible.role: Accessible.ListItem
        Accessible.name: branch.name
        ToolTip.text: branch.name
        ToolTip.visible: branch.hovered
        ToolTip.delay: 600

        contentItem: Text {
            text: branch.name
            textFormat: Text.PlainText
            font: Fonts.monoFont(picker.look.values.fontSize ?? 12, branch.look.values.fontWeight ?? 400)
            color: branch.partLook.values.foreground ?? branch.look.values.foreground ?? BrelkPalette.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        background: Rectangle {
            objectName: "PART_ContentPresenter"
            radius: branch.look.values.cornerRadius ?? 0
            color: branch.partLook.values.background ?? "transparent"
        }
    }

    popup: T.Popup {
        objectName: "PART_Popup"
        y: picker.height + 2
        // As wide as the box, however long the names are.
        width: picker.popupLook.values.width === "owner" ? picker.width : implicitWidth
        implicitWidth: picker.width
        height: Math.min(implicitHeight, picker.look.values.maxDropDownHeight ?? 240)
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        leftPadding: (picker.frameLook.values.paddingLeft ?? 0) + (picker.frameLook.values.borderLeft ?? 0)
        topPadding: (picker.frameLook.values.paddingTop ?? 0) + (picker.frameLook.values.borderTop ?? 0)
        rightPadding: (picker.frameLook.values.paddingRight ?? 0) + (picker.frameLook.values.borderRight ?? 0)
        bottomPadding: (picker.frameLook.values.paddingBottom ?? 0) + (picker.frameLook.values.borderBottom ?? 0)

        contentItem: ListView {
            objectName: "BranchList"
            clip: true
            implicitHeight: contentHeight
            model: picker.untyped.delegateModel
            currentIndex: picker.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            // Up and down only.
            flickableDirection: Flickable.VerticalFlick
            contentWidth: width
            ScrollBar.vertical: Styled.ScrollBar { policy: T.ScrollBar.AsNeeded }
        }

        background: Rectangle {
            objectName: "PopupBorder"
            color: picker.frameLook.values.background ?? BrelkPalette.surfaceRaised
            border.color: picker.frameLook.values.borderBrush ?? BrelkPalette.fieldBorder
            border.width: picker.frameLook.values.borderTop ?? 1
            radius: picker.frameLook.values.cornerRadius ?? 0
        }
    }
}
