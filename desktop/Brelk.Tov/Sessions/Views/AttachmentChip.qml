import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.FeedTemplates
import Brelk.Sessions

// An attachment of the draft: the thumbnail of an image (which opens its preview), its name,
// cut with an ellipsis, and "Remove".
RowLayout {
    id: chip

    required property draftAttachmentItem attachment
    required property int index
    signal removeRequested(int index)

    spacing: 6
    Accessible.role: Accessible.Grouping
    Accessible.name: chip.attachment.name

    AttachmentPreviewButton {
        objectName: "AttachmentPreview"
        Layout.leftMargin: 6
        image: chip.attachment.image
    }
    TText {
        objectName: "AttachmentName"
        Layout.fillWidth: true
        Layout.leftMargin: 6
        text: chip.attachment.name
        elide: Text.ElideRight
    }
    Styled.Button {
        objectName: "RemoveAttachment"
        Layout.rightMargin: 6
        classes: ["quiet"]
        text: Tov.text("Remove")
        Accessible.description: chip.attachment.name
        onClicked: chip.removeRequested(chip.index)
    }
}
