import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.GitViews

// The banners of the selected worktree's merge state: unresolved conflicts with a preview of
// their paths ("View files" opens the drawer when they do not fit), an already merged worktree
// that can be removed, and the overlap of its changes with other worktrees.
Column {
    id: banners

    required property GitTabViewModel model
    required property GitWorktreeCard worktree
    property bool narrow: false

    signal viewConflictFiles()

    objectName: "WorktreeBanners"
    spacing: 6

    Rectangle {
        objectName: "ResolveConflictsBanner"
        visible: banners.worktree ? (banners.worktree.isMergeConflict || banners.worktree.mergeInProgress) : false
        width: banners.width
        height: conflictStack.implicitHeight + 16
        radius: 6
        color: "#241E11"
        border.width: 1
        border.color: BrelkPalette.question

        Column {
            id: conflictStack
            x: 11
            y: 8
            width: parent.width - 22
            spacing: 4

            TText {
                objectName: "MergeInProgressNote"
                visible: banners.worktree ? banners.worktree.mergeInProgress : false
                width: parent.width
                wrapMode: Text.Wrap
                font: Fonts.interfaceFont(12, 600)
                color: BrelkPalette.question
                text: banners.worktree ? banners.worktree.mergeInProgressText : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Flow {
                width: parent.width
                spacing: 6
                TText {
                    objectName: "ConflictsTitle"
                    visible: banners.worktree ? banners.worktree.isMergeConflict : false
                    height: 27
                    rightPadding: 10
                    verticalAlignment: Text.AlignVCenter
                    font: Fonts.interfaceFont(12, 600)
                    color: BrelkPalette.question
                    text: banners.worktree ? banners.worktree.conflictsTitle : ""
                }
                GitToolButton {
                    objectName: "ViewConflictFiles"
                    visible: preview.needsDrawer
                    text: Tov.text("GitViewConflictFiles")
                    onClicked: banners.viewConflictFiles()
                }
                GitToolButton {
                    objectName: "BannerResolveConflicts"
                    visible: banners.worktree ? banners.worktree.isMergeConflict : false
                    warn: true
                    text: Tov.text("GitAskSessionResolve")
                    command: banners.model ? banners.model.agent.resolveConflictsWithAgentCommand : null
                }
                GitToolButton {
                    objectName: "BannerTerminal"
                    text: Tov.text("Terminal")
                    command: banners.model ? banners.model.openSelectedTerminalCommand : null
                }
            }

            ConflictPreview {
                id: preview
                width: parent.width
                paths: banners.worktree ? banners.worktree.conflictPaths : []
            }
        }
    }

    Rectangle {
        objectName: "MergedBanner"
        visible: banners.worktree ? banners.worktree.isInMergedBucket : false
        width: banners.width
        height: mergedGrid.implicitHeight + 16
        radius: 6
        color: BrelkPalette.surface
        border.width: 1
        border.color: BrelkPalette.border

        GridLayout {
            id: mergedGrid
            x: 11
            y: 8
            width: parent.width - 22
            columns: banners.narrow ? 1 : 2
            columnSpacing: 10
            rowSpacing: 6

            Column {
                Layout.fillWidth: true
                spacing: 2
                TText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    font: Fonts.interfaceFont(12, 600)
                    text: banners.worktree ? banners.worktree.alreadyMergedTitle : ""
                }
                TText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    classes: ["muted"]
                    font: Fonts.interfaceFont(11.5)
                    text: banners.worktree ? banners.worktree.alreadyMergedSub : ""
                }
            }
            GitToolButton {
                objectName: "MergedRemove"
                primary: true
                text: banners.worktree ? banners.worktree.deleteMergedLabel : ""
                command: banners.model ? banners.model.deleteSelectedCommand : null
            }
        }
    }

    TText {
        objectName: "OverlapWarning"
        visible: banners.worktree ? banners.worktree.hasOverlaps : false
        width: banners.width
        wrapMode: Text.Wrap
        classes: ["asking"]
        font: Fonts.interfaceFont(11.5)
        text: banners.worktree ? banners.worktree.overlapSummary : ""
        ToolTip.text: banners.worktree ? banners.worktree.overlapTip : ""
        ToolTip.visible: overlapHover.hovered && ToolTip.text !== ""
        HoverHandler { id: overlapHover }
    }
}
