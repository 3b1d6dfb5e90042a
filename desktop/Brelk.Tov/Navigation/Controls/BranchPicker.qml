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

    classes: ["branchPicker"]
    leftPadding: picker.look.style.paddingLeft
    topPadding: picker.look.style.paddingTop
    bottomPadding: picker.look.style.paddingBottom
    rightPadding: picker.look.style.paddingRight + 16
    font: picker.look.style.font === "mono" ? Fonts.monoFont(picker.look.style.fontSize)
                                            : Fonts.interfaceFont(picker.look.style.fontSize)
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
        implicitHeight: Math.max(branch.look.style.minHeight,
                                 branch.implicitContentHeight + branch.topPadding + branch.bottomPadding)
        leftPadding: branch.look.style.paddingLeft
        topPadding: branch.look.style.paddingTop
        rightPadding: branch.look.style.paddingRight
        bottomPadding: branch.look.style.paddingBottom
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
            font: Fonts.monoFont(picker.look.style.fontSize, branch.look.style.fontWeight)
            color: branch.partLook.style.foreground
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        background: Rectangle {
            objectName: "PART_ContentPresenter"
            radius: branch.look.style.cornerRadius
            color: branch.partLook.style.background
        }
    }

    popup: T.Popup {
        objectName: "PART_Popup"
        y: picker.height + 2
        // As wide as the box, however long the names are.
        width: picker.popupLook.style.ownerWidth ? picker.width : implicitWidth
        implicitWidth: picker.width
        height: Math.min(implicitHeight, picker.look.style.maxDropDownHeight)
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        leftPadding: picker.frameLook.style.paddingLeft + picker.frameLook.style.borderLeft
        topPadding: picker.frameLook.style.paddingTop + picker.frameLook.style.borderTop
        rightPadding: picker.frameLook.style.paddingRight + picker.frameLook.style.borderRight
        bottomPadding: picker.frameLook.style.paddingBottom + picker.frameLook.style.borderBottom

        contentItem: ListView {
            objectName: "BranchList"
            clip: true
            implicitHeight: contentHeight
            model: picker.delegateModel
            currentIndex: picker.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            // Up and down only.
            flickableDirection: Flickable.VerticalFlick
            contentWidth: width
            ScrollBar.vertical: Styled.ScrollBar { policy: T.ScrollBar.AsNeeded }
        }

        background: Rectangle {
            objectName: "PopupBorder"
            color: picker.frameLook.style.background
            border.color: picker.frameLook.style.borderBrush
            border.width: picker.frameLook.style.borderTop
            radius: picker.frameLook.style.cornerRadius
        }
    }
}
