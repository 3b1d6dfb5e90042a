import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation

// An attachment of the draft: its name, cut with an ellipsis, and "Remove".
RowLayout {
    id: chip

    required property var attachment
    required property int index
    signal removeRequested(int index)

    spacing: 6
    Accessible.role: Accessible.Grouping
    Accessible.name: String(chip.attachment.name)

    TText {
        objectName: "AttachmentName"
        Layout.fillWidth: true
        Layout.leftMargin: 6
        text: String(chip.attachment.name)
        elide: Text.ElideRight
    }
    Styled.Button {
        objectName: "RemoveAttachment"
        Layout.rightMargin: 6
        classes: ["quiet"]
        text: Tov.text("Remove")
        Accessible.description: String(chip.attachment.name)
        onClicked: chip.removeRequested(chip.index)
    }
}
