import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.SessionViews

// The card of a user message not in the feed yet: "Sending…" while it goes to the host, then
// "Queued" with its three buttons (send now, edit, delete) while the host holds it. A send that
// waits on the host says so, what becomes of the message, and offers to copy its text.
Item {
    id: row

    required property PendingCard card
    required property SessionTabViewModel viewModel
    required property SessionPanelController controller

    implicitHeight: frame.implicitHeight + 4 + 2
    Accessible.role: Accessible.Grouping
    Accessible.name: row.card ? row.card.accessibleName : ""

    Rectangle {
        id: frame
        objectName: "PendingCardFrame"
        x: 12
        y: 4
        width: row.width - 12
        implicitHeight: grid.implicitHeight + 5 + 8
        height: implicitHeight
        radius: 8
        color: BrelkPalette.brush("BrelkUserCardBrush")
        border.width: 1
        border.color: BrelkPalette.brush("BrelkUserCardBorderBrush")

        GridLayout {
            id: grid
            x: 10
            y: 5
            width: frame.width - 10 - 6
            columns: 2
            columnSpacing: 6
            rowSpacing: 2

            TText {
                objectName: "PendingStatus"
                Layout.fillWidth: true
                classes: ["muted"]
                font.pixelSize: 12
                text: row.card ? row.card.status : ""
            }
            Row {
                objectName: "PendingActions"
                spacing: 2
                visible: row.card ? row.card.isQueued : false

                IconButton {
                    objectName: "SendNowButton"
                    iconKey: "SendIcon"
                    iconSize: 15
                    tip: Tov.text("SendNowInterrupt")
                    Accessible.name: Tov.text("SendNow")
                    onClicked: (row.viewModel.sendNow as UiCommand).execute(row.card)
                }
                IconButton {
                    objectName: "EditButton"
                    iconKey: "PencilIcon"
                    iconSize: 15
                    tip: Tov.text("Edit")
                    Accessible.name: Tov.text("Edit")
                    onClicked: row.controller.editPending(row.card, row)
                }
                IconButton {
                    objectName: "DeleteButton"
                    iconKey: "TrashIcon"
                    iconSize: 15
                    tip: Tov.text("Delete")
                    Accessible.name: Tov.text("Delete")
                    onClicked: (row.viewModel.withdraw as UiCommand).execute(row.card)
                }
            }
            RowLayout {
                objectName: "PendingWait"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                visible: row.card ? row.card.waitsOnHost : false
                spacing: 8

                TText {
                    objectName: "PendingWaitHint"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    classes: ["muted"]
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    text: row.card ? row.card.waitHint : ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Styled.Button {
                    id: copyButton
                    objectName: "CopyPendingButton"
                    Layout.alignment: Qt.AlignVCenter
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 2
                    bottomPadding: 2
                    text: Tov.text("CopyPrompt")
                    Accessible.name: Tov.text("CopyPrompt")
                    onClicked: if (row.card) Clipboard.copy(copyButton, row.card.text)
                }
            }
            TText {
                objectName: "PendingPreview"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                text: row.card ? row.card.preview : ""
                wrapMode: Text.Wrap
            }
        }
    }
}
