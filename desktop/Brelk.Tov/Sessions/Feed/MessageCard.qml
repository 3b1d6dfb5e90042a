import QtQuick
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.FeedTemplates

// The card of a message the agent was sent: a square badge with an icon on the left; on the
// right the header, the "Full text" switch of a long message, the message and the images sent
// with it. UserRow and HookFeedbackRow set the badge.
TBorder {
    id: card

    required property FeedRowViewModel row
    property real badgeSize: 32
    property real badgeRadius: 5
    property string iconKey: "UserIcon"
    property real iconSize: 18
    property color iconColor: BrelkPalette.text
    property real gap: 11
    property bool showImages: true
    readonly property real contentWidth: card.width - card.paddingLeft - card.paddingRight - card.borderLeft - card.borderRight

    classes: ["card", "userMessage"]

    Rectangle {
        objectName: "Badge"
        width: card.badgeSize
        height: card.badgeSize
        radius: card.badgeRadius
        color: BrelkPalette.surface

        TPathIcon {
            objectName: "BadgeIcon"
            anchors.centerIn: parent
            width: card.iconSize
            height: card.iconSize
            iconKey: card.iconKey
            foreground: card.iconColor
        }
    }

    Column {
        x: card.badgeSize + card.gap
        width: Math.max(0, card.contentWidth - card.badgeSize - card.gap)
        spacing: 2

        MessageHeader {
            width: parent.width
            row: card.row
        }
        Styled.CheckBox {
            objectName: "FullText"
            text: Tov.text("FullMessage")
            visible: card.row.hasMessagePreview
            checked: card.row.showFullMessage
            onToggled: card.row.showFullMessage = checked
        }
        SessionMarkdown {
            objectName: "Message"
            width: parent.width
            markdown: card.row.displayedMessage
            // What was written shows as it was written: its line breaks and indentation.
            asTyped: true
        }
        Repeater {
            objectName: "Images"
            model: card.showImages ? card.row.images : []

            Row {
                id: sent
                required property imageItem modelData
                spacing: 6

                AttachmentPreviewButton {
                    image: sent.modelData
                }
                TText {
                    objectName: "ImageName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: sent.modelData.name
                }
            }
        }
    }
}
