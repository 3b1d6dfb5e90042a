import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation

// The small copy button of a feed message: a quiet button with the copy icon that puts `text` on
// the clipboard (nothing for an empty text); `label` is its tool tip and accessible name.
Item {
    id: control

    property string text: ""
    property string label: ""

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    Styled.Button {
        id: button
        objectName: "CopyButton"
        classes: ["quiet"]
        leftPadding: 4
        topPadding: 1
        rightPadding: 4
        bottomPadding: 1
        implicitWidth: 14 + button.leftPadding + button.rightPadding
        implicitHeight: Math.max(20, 14 + button.topPadding + button.bottomPadding)
        Accessible.name: control.label
        ToolTip.text: control.label
        ToolTip.visible: button.hovered && control.label !== ""
        ToolTip.delay: 600
        onClicked: Clipboard.copy(button, control.text)

        contentItem: Item {
            TPathIcon {
                anchors.centerIn: parent
                width: 14
                height: 14
                iconKey: "CopyIcon"
                foreground: button.partLook.style.foreground
            }
        }
    }
}
