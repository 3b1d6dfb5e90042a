import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.BoardViews

// One board entry as a card: its number, kind, STALE and ARCHIVE badges, author (a link to the
// author's session when there is one), model and age, with Unfold or Collapse and Retract
// beside them (under them while compact); the summary below and, while unfolded, the detail
// as selectable text. Everything shows as plain text. Named "#<id> <kind> <summary>".
TBorder {
    id: row

    required property BoardEntryItem item
    required property BoardTabViewModel board
    property bool compact: false

    classes: ["card"]
    implicitHeight: body.implicitHeight + paddingTop + paddingBottom + borderTop + borderBottom
    Accessible.role: Accessible.ListItem
    Accessible.name: row.item.accessibleName

    component RowButton: Styled.Button {
        classes: ["quiet"]
        leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
        implicitHeight: Math.max(22, implicitContentHeight + topPadding + bottomPadding)
    }

    Column {
        id: body
        width: parent.width
        spacing: 6

        GridLayout {
            width: parent.width
            columns: 2
            columnSpacing: 8
            rowSpacing: 0

            Flow {
                id: header
                Layout.row: 0
                Layout.column: 0
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.preferredHeight: header.implicitHeight
                spacing: 6

                TText {
                    objectName: "entryNumber"
                    classes: ["muted"]
                    text: row.item.idText
                    font: Fonts.monoFont(11)
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                }
                BoardBadge {
                    objectName: "kindBadge"
                    y: 1
                    text: row.item.kind
                    classes: row.item.isFail ? ["error"] : row.item.isClaim ? ["asking"] : row.item.isFact ? ["running"] : []
                }
                BoardBadge {
                    objectName: "staleBadge"
                    visible: row.item.isStale
                    y: 2
                    text: Tov.text("BoardBadgeStale")
                    classes: ["asking"]
                    pixelSize: 10
                    weight: 400
                    horizontalPadding: 5
                    verticalPadding: 1
                    border.color: BrelkPalette.question
                }
                BoardBadge {
                    objectName: "archiveBadge"
                    visible: row.item.isArchive
                    y: 2
                    text: Tov.text("BoardBadgeArchive")
                    classes: ["muted"]
                    pixelSize: 10
                    weight: 400
                    horizontalPadding: 5
                    verticalPadding: 1
                }
                Styled.Button {
                    objectName: "authorLink"
                    visible: row.item.hasSessionLink
                    classes: ["quiet"]
                    text: row.item.author
                    leftPadding: 4; rightPadding: 4; topPadding: 1; bottomPadding: 1
                    implicitHeight: Math.max(20, implicitContentHeight + topPadding + bottomPadding)
                    font: Fonts.interfaceFont(11)
                    enabled: row.board.openSessionCommand.canExecute
                    onClicked: row.board.openSessionCommand.execute(row.item.sessionId)
                }
                TText {
                    objectName: "author"
                    visible: !row.item.hasSessionLink
                    classes: ["muted"]
                    text: row.item.author
                    font: Fonts.interfaceFont(11)
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                }
                TText {
                    objectName: "authorModel"
                    visible: row.item.hasAuthorModel
                    classes: ["muted"]
                    text: row.item.authorModel
                    font: Fonts.monoFont(11)
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                }
                TText {
                    objectName: "age"
                    classes: ["muted"]
                    text: row.item.ageLabel
                    font: Fonts.monoFont(11)
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                }
            }

            // The actions: beside the header line, or under it while compact.
            Row {
                objectName: "boardEntryActions"
                Layout.row: row.compact ? 1 : 0
                Layout.column: row.compact ? 0 : 1
                Layout.columnSpan: row.compact ? 2 : 1
                Layout.topMargin: row.compact ? 4 : 0
                spacing: 4

                RowButton {
                    objectName: "unfoldButton"
                    visible: row.item.hasDetail
                    text: row.item.unfoldLabel
                    enabled: row.board.toggleUnfoldCommand.canExecute
                    onClicked: row.board.toggleUnfoldCommand.execute(row.item)
                }
                RowButton {
                    objectName: "retractButton"
                    text: Tov.text("BoardRetract")
                    enabled: row.board.retractEntryCommand.canExecute
                    onClicked: row.board.retractEntryCommand.execute(row.item)
                }
            }
        }

        TText {
            objectName: "summary"
            width: parent.width
            text: row.item.summary
            wrapMode: Text.Wrap
        }

        Rectangle {
            objectName: "detailBox"
            visible: row.item.showDetail
            width: parent.width
            height: detail.implicitHeight + 12
            radius: 4
            color: BrelkPalette.surface
            border.width: 1
            border.color: BrelkPalette.border

            TSelectableText {
                id: detail
                objectName: "detail"
                x: 8
                y: 6
                width: parent.width - 16
                text: row.item.detail
                font: Fonts.monoFont(12)
                wrapMode: TextEdit.Wrap
                Accessible.name: row.item.detail
            }
        }
    }
}
