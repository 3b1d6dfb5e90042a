import QtQuick
import Brelk.Theme
import Brelk.Navigation
import Brelk.GitViews

// The Git tab's view: the loading, load-error, Git-missing and not-a-repository layers, the
// notice of a slow repository over them, and the repository layout with the workspace pane (the selected worktree's detail or the disk
// view, under the toasts) beside or above the Git agent pane. The width classes follow the
// workspace pane, so an open agent pane beside it can make it compact.
Item {
    id: panel

    property GitTabViewModel model
    // The selected worktree card, or null while none is selected.
    readonly property GitWorktreeCard worktree: panel.model ? panel.model.selectedWorktree as GitWorktreeCard : null

    readonly property bool compactWorkspace: widthClasses.compactWorkspace
    readonly property bool narrowWorkspace: widthClasses.narrowWorkspace
    readonly property alias split: split
    readonly property alias conflictDrawer: drawer

    function run(command: GitCommand) {
        if (command) command.execute(undefined)
    }

    objectName: "GitPanel"
    Accessible.role: Accessible.Pane
    Accessible.name: panel.model ? panel.model.gitStatus.repoRootOrProject : ""

    Component.onCompleted: behaviour.ensureLoaded()

    GitPanelController {
        id: behaviour
        model: panel.model
    }

    GitWorkspaceClasses {
        id: widthClasses
        workspaceWidth: workspacePane.visible ? workspacePane.width : 0
    }

    GitSplitLayout {
        id: split
        width: repositoryLayout.width
        height: repositoryLayout.height
        secondaryVisible: panel.model ? panel.model.agent.isAgentPaneOpen : false
    }

    Rectangle {
        anchors.fill: parent
        color: BrelkPalette.background
    }

    // Loading: a title and a line over the loading rows.
    Column {
        objectName: "RepositorySkeleton"
        width: panel.width
        visible: panel.model ? panel.model.gitStatus.showRepositorySkeleton : false
        Accessible.role: Accessible.StaticText
        Accessible.name: Tov.text("LoadingWorkspace")
        Rectangle {
            width: parent.width
            height: bars.implicitHeight + 28 + 1
            color: BrelkPalette.surface
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: BrelkPalette.border }
            Column {
                id: bars
                x: 16
                y: 14
                spacing: 10
                Rectangle { width: 150; height: 15; radius: 4; color: BrelkPalette.border }
                Rectangle { width: 220; height: 9; radius: 4; color: BrelkPalette.border }
            }
        }
        GitLoadingRows { width: parent.width }
    }

    Column {
        objectName: "RepositoryLoadError"
        x: 16
        y: 16
        width: panel.width - 32
        spacing: 8
        visible: panel.model ? panel.model.gitStatus.showInitialFault : false
        TText {
            width: parent.width
            wrapMode: Text.Wrap
            classes: ["error"]
            text: panel.model ? panel.model.tabStatus.fault : ""
        }
        GitToolButton {
            objectName: "RefreshButton"
            text: Tov.text("Refresh")
            command: panel.model ? panel.model.refreshCommand : null
        }
    }

    Rectangle {
        objectName: "GitMissingCard"
        x: 24
        y: 24
        width: Math.min(540, panel.width - 48)
        height: missingStack.implicitHeight + 32
        visible: panel.model ? panel.model.gitStatus.showMissingGit : false
        radius: 8
        color: BrelkPalette.surface
        border.width: 1
        border.color: BrelkPalette.border
        Column {
            id: missingStack
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8
            TText {
                classes: ["heading"]
                text: Tov.text("GitNotInstalled")
                Accessible.role: Accessible.Heading
            }
            TSelectableText {
                width: parent.width
                wrapMode: TextEdit.Wrap
                classes: ["mono"]
                text: panel.model ? panel.model.gitStatus.gitInstallHint : ""
            }
        }
    }

    Rectangle {
        objectName: "NotGitRepoCard"
        x: 24
        y: 24
        width: Math.min(540, panel.width - 48)
        height: notRepoStack.implicitHeight + 32
        visible: panel.model ? panel.model.gitStatus.showNotGitRepo : false
        radius: 8
        color: BrelkPalette.surface
        border.width: 1
        border.color: BrelkPalette.border
        Column {
            id: notRepoStack
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8
            TText {
                width: parent.width
                wrapMode: Text.Wrap
                classes: ["heading"]
                text: Tov.text("NotAGitRepository")
                Accessible.role: Accessible.Heading
            }
            GitToolButton {
                objectName: "MainTerminalButton"
                text: Tov.text("Terminal")
                command: panel.model ? panel.model.openMainTerminalCommand : null
            }
        }
    }

    Item {
        id: repositoryLayout
        objectName: "RepositoryLayout"
        anchors.fill: parent
        visible: panel.model ? panel.model.gitStatus.isGitRepo : false

        readonly property bool agentOpen: panel.model ? panel.model.agent.isAgentPaneOpen : false
        readonly property real agentSize: repositoryLayout.agentOpen ? split.secondarySize : 0
        readonly property real splitterSize: repositoryLayout.agentOpen ? split.splitterSize : 0

        Item {
            id: workspacePane
            objectName: "WorkspacePane"
            width: split.stacked ? repositoryLayout.width
                                 : Math.max(0, repositoryLayout.width - repositoryLayout.agentSize - repositoryLayout.splitterSize)
            height: split.stacked ? Math.max(0, repositoryLayout.height - repositoryLayout.agentSize - repositoryLayout.splitterSize)
                                  : repositoryLayout.height
            clip: true

            Item {
                id: worktreeDetail
                objectName: "WorktreeDetailView"
                anchors.fill: parent
                visible: panel.model ? panel.model.showWorktreeDetail : false

                Column {
                    id: detailTop
                    width: worktreeDetail.width

                    WorktreeHeader {
                        width: parent.width
                        model: panel.model
                        worktree: panel.worktree
                        compact: panel.compactWorkspace
                    }
                    Item {
                        width: parent.width
                        height: mergeForm.visible ? mergeForm.height + 10 : 0
                        MergeForm {
                            id: mergeForm
                            x: 14
                            y: 10
                            width: parent.width - 28
                            height: implicitHeight
                            visible: panel.worktree ? panel.worktree.showMergeForm : false
                            model: panel.model
                            worktree: panel.worktree
                            compact: panel.compactWorkspace
                        }
                    }
                    Item {
                        width: parent.width
                        height: banners.visibleChildrenHeight > 0 ? banners.implicitHeight + 10 : 0
                        WorktreeBanners {
                            id: banners
                            readonly property real visibleChildrenHeight: banners.implicitHeight
                            x: 14
                            y: 10
                            width: parent.width - 28
                            model: panel.model
                            worktree: panel.worktree
                            narrow: panel.narrowWorkspace
                            onViewConflictFiles: drawer.open()
                        }
                    }
                }

                GitDetailView {
                    notificationsHeight: notifications.height > 0 ? notifications.height + 14 : 0
                    anchors.top: detailTop.bottom
                    anchors.bottom: parent.bottom
                    width: parent.width
                    model: panel.model
                    behaviour: behaviour
                    compact: panel.compactWorkspace
                    narrow: panel.narrowWorkspace
                }

                ConflictFileDrawer {
                    id: drawer
                    anchors.right: parent.right
                    height: parent.height
                    card: panel.worktree
                }
            }

            DiskView {
                anchors.fill: parent
                visible: panel.model ? panel.model.disk.showDisk : false
                model: panel.model
                compact: panel.compactWorkspace
                narrow: panel.narrowWorkspace
            }

            Column {
                id: notifications
                objectName: "GitNotifications"
                z: 20
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 14
                width: Math.min(440, workspacePane.width - 28)
                spacing: 8

                NotificationToast {
                    objectName: "GitLowDiskToast"
                    width: parent.width
                    kind: "warn"
                    visible: panel.model ? panel.model.disk.showLowDiskWarning : false
                    message: panel.model ? panel.model.disk.lowDiskWarningText : ""
                    dismissCommand: panel.model ? panel.model.disk.dismissLowDiskWarningCommand : null
                }
                NotificationToast {
                    objectName: "GitFaultToast"
                    width: parent.width
                    kind: "failure"
                    visible: panel.model ? panel.model.tabStatus.hasFault : false
                    message: panel.model ? panel.model.tabStatus.fault : ""
                    dismissCommand: panel.model ? panel.model.tabStatus.dismissFaultCommand : null
                }
                NotificationToast {
                    objectName: "GitNoticeToast"
                    width: parent.width
                    kind: "success"
                    visible: panel.model ? panel.model.tabStatus.hasNotice : false
                    message: panel.model ? panel.model.tabStatus.notice : ""
                    dismissCommand: panel.model ? panel.model.tabStatus.dismissNoticeCommand : null
                    HoverHandler {
                        onHoveredChanged: hovered ? behaviour.noticePointerEntered() : behaviour.noticePointerExited()
                    }
                }
            }
        }

        Rectangle {
            id: splitter
            objectName: "AgentSplitter"
            visible: repositoryLayout.agentOpen
            x: split.stacked ? 0 : workspacePane.width
            y: split.stacked ? workspacePane.height : 0
            width: split.stacked ? repositoryLayout.width : repositoryLayout.splitterSize
            height: split.stacked ? repositoryLayout.splitterSize : repositoryLayout.height
            color: BrelkPalette.border

            MouseArea {
                anchors.fill: parent
                cursorShape: split.stacked ? Qt.SplitVCursor : Qt.SplitHCursor
                onPositionChanged: (mouse) => {
                    if (!pressed) return
                    const at = mapToItem(repositoryLayout, mouse.x, mouse.y)
                    split.dragSecondary(split.stacked ? repositoryLayout.height - at.y - split.splitterSize / 2
                                                      : repositoryLayout.width - at.x - split.splitterSize / 2)
                }
            }
        }

        GitAgentPane {
            visible: repositoryLayout.agentOpen
            x: split.stacked ? 0 : repositoryLayout.width - repositoryLayout.agentSize
            y: split.stacked ? repositoryLayout.height - repositoryLayout.agentSize : 0
            width: split.stacked ? repositoryLayout.width : repositoryLayout.agentSize
            height: split.stacked ? repositoryLayout.agentSize : repositoryLayout.height
            model: panel.model
            behaviour: behaviour
        }
    }

    // A command that has been working for a while: the repository is slow, said over every
    // layer (the loading rows of a first read too) until the command has its answer.
    NotificationToast {
        objectName: "GitSlowToast"
        z: 30
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        width: Math.min(440, panel.width - 28)
        kind: "warn"
        visible: panel.model ? panel.model.gitStatus.slowNotice !== "" : false
        message: panel.model ? panel.model.gitStatus.slowNotice : ""
    }
}
