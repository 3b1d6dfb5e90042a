import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.ShellViews

// The card of a Git worktree in the rail's Git pane: the status dot (ready, conflict, merged), the
// branch, the ahead, squash and behind badges, then the state line and the size on disk. A click
// selects the worktree.
Styled.Button {
    id: card

    required property GitWorktreeCard worktree
    property ShellPanelBehaviour behaviour: null

    classes: card.worktree.isSelected ? ["rail", "railItem", "active"] : ["rail", "railItem"]
    leftPadding: 7
    rightPadding: 7
    topPadding: 5
    bottomPadding: 5
    Accessible.name: card.worktree.branch
    ToolTip.text: card.worktree.divergenceTip
    ToolTip.visible: card.hovered && card.worktree.divergenceTip !== ""
    ToolTip.delay: 600
    onClicked: if (card.behaviour) card.behaviour.selectGitWorktree(card.worktree)

    contentItem: ColumnLayout {
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            TPathIcon {
                objectName: "StatusDot"
                Layout.preferredWidth: 7
                Layout.preferredHeight: 7
                Layout.alignment: Qt.AlignVCenter
                iconKey: "DotIcon"
                // An empty name is a class the dot does not carry.
                classes: [card.worktree.isReadyToMerge ? "running" : "",
                          card.worktree.isMergeConflict ? "asking" : "",
                          card.worktree.isAlreadyMerged ? "muted" : ""]
            }
            TText {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: card.worktree.branch
                font: Fonts.monoFont(12, 600)
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Row {
                Layout.alignment: Qt.AlignVCenter
                spacing: 4
                TText {
                    objectName: "AheadBadge"
                    text: card.worktree.aheadShortLabel
                    visible: card.worktree.showAheadBadge
                    font: Fonts.monoFont(11, 600)
                    color: BrelkPalette.brush("DiffAdditionBrush")
                }
                TText {
                    objectName: "SquashBadge"
                    text: "\u22480"
                    visible: card.worktree.showSquashZeroBadge
                    classes: ["muted"]
                    font: Fonts.monoFont(10.5)
                }
                TText {
                    objectName: "BehindBadge"
                    text: card.worktree.behindShortLabel
                    visible: card.worktree.showBehindBadge
                    classes: card.worktree.isStaleBehind ? ["asking"] : ["muted"]
                    font: Fonts.monoFont(11, 600)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 13
            spacing: 6
            TText {
                Layout.fillWidth: true
                text: card.worktree.railSubtitle
                classes: card.worktree.isMergeConflict ? ["asking"] : ["muted"]
                font: Fonts.interfaceFont(11)
                elide: Text.ElideRight
            }
            TText {
                text: card.worktree.compactSizeLabel
                classes: ["muted"]
                font: Fonts.monoFont(10.5)
            }
        }
    }
}
