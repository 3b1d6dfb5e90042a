pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.GitViews

// The selected worktree's header: branch, status pill and owner; the actions that fit its
// state with the "•••" menu and the agent toggle; the strip with its divergence from the base
// branch, the base-branch picker, line statistics and disk use; the pending delete's hint.
// Every text falls back to empty and every flag to false while no worktree is selected.
Rectangle {
    id: header

    required property GitTabViewModel model
    required property GitWorktreeCard worktree
    property bool compact: false

    readonly property bool canMutate: header.worktree ? header.worktree.canMutate : false

    // The width the action buttons take on one row: the visible ones and the spacing between.
    function actionsRowWidth(): real {
        var width = 0
        var shown = 0
        if (mergeButton.visible) { width += mergeButton.width; ++shown }
        if (resolveButton.visible) { width += resolveButton.width; ++shown }
        if (removeMergedButton.visible) { width += removeMergedButton.width; ++shown }
        if (terminalButton.visible) { width += terminalButton.width; ++shown }
        if (moreButton.visible) { width += moreButton.width; ++shown }
        if (agentToggle.visible) { width += agentToggle.width; ++shown }
        return width + Math.max(0, shown - 1) * actions.spacing
    }

    function run(command: GitCommand, parameter: var) {
        if (command) command.execute(parameter)
    }

    objectName: "WorktreeHeader"
    color: BrelkPalette.surface
    implicitHeight: stack.implicitHeight + 20 + 1

    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: BrelkPalette.border }

    Column {
        id: stack
        x: 14
        y: 10
        width: header.width - 28
        spacing: 8

        GridLayout {
            width: parent.width
            columns: header.compact ? 1 : 2
            columnSpacing: 10
            rowSpacing: 6

            Flow {
                objectName: "GitHeaderInfo"
                Layout.fillWidth: true
                spacing: 8

                TText {
                    objectName: "WorktreeBranch"
                    width: Math.min(implicitWidth, stack.width)
                    height: 24
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font: Fonts.monoFont(15, 600)
                    text: header.worktree ? header.worktree.branch : ""
                    Accessible.role: Accessible.Heading
                    ToolTip.text: text
                    ToolTip.visible: branchHover.hovered && text !== ""
                    HoverHandler { id: branchHover }
                }

                Rectangle {
                    objectName: "StatusPill"
                    y: 2
                    visible: pillText.text !== ""
                    width: pillText.implicitWidth + 16
                    height: pillText.implicitHeight + 4
                    radius: 10
                    color: BrelkPalette.surfaceRaised
                    border.width: 1
                    border.color: BrelkPalette.border
                    TText {
                        id: pillText
                        anchors.centerIn: parent
                        font: Fonts.interfaceFont(11, 600)
                        // Uncommitted (or unread) files hold a merge back: never the colour of a
                        // clean merge.
                        color: header.worktree && header.worktree.isMergeConflict ? BrelkPalette.question
                             : header.worktree && !header.worktree.isMain && header.worktree.totalDirty !== 0 ? BrelkPalette.question
                             : header.worktree && header.worktree.isReadyToMerge ? BrelkPalette.brush("BrelkIncomingConnectionBrush")
                             : header.worktree && header.worktree.isAlreadyMerged ? BrelkPalette.mutedText
                             : BrelkPalette.text
                        text: header.worktree ? header.worktree.statusPillText : ""
                    }
                }

                Styled.Button {
                    objectName: "OwnerChip"
                    classes: ["quiet"]
                    visible: header.worktree ? header.worktree.hasPrimaryOwner : false
                    leftPadding: 5
                    rightPadding: 5
                    topPadding: 1
                    bottomPadding: 1
                    implicitHeight: 24
                    text: header.worktree ? header.worktree.primaryOwnerLabel : ""
                    onClicked: header.run(header.model ? header.model.openSessionCommand : null,
                                          header.worktree ? header.worktree.primaryOwnerId : "")
                    contentItem: Row {
                        spacing: 5
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: header.worktree ? header.worktree.isPrimaryOwnerActive : false
                            width: 7
                            height: 7
                            radius: 3.5
                            color: BrelkPalette.brush("BrelkIncomingConnectionBrush")
                        }
                        TText {
                            anchors.verticalCenter: parent.verticalCenter
                            classes: ["muted"]
                            font: Fonts.interfaceFont(12)
                            elide: Text.ElideRight
                            text: header.worktree ? header.worktree.primaryOwnerLabel : ""
                        }
                    }
                }
            }

            Flow {
                id: actions
                objectName: "GitHeaderActions"
                Layout.fillWidth: header.compact
                Layout.preferredWidth: header.compact ? -1 : header.actionsRowWidth()
                spacing: 6

                GitToolButton {
                    id: mergeButton
                    objectName: "MergeButton"
                    primary: true
                    visible: header.worktree ? header.worktree.showMergePrimary : false
                    text: header.worktree ? header.worktree.mergeIntoLabel : ""
                    command: header.model ? header.model.merge.toggleMergeFormCommand : null
                }
                GitToolButton {
                    id: resolveButton
                    objectName: "ResolveConflictsButton"
                    warn: true
                    visible: header.worktree ? header.worktree.isMergeConflict : false
                    text: Tov.text("GitAskSessionResolve")
                    command: header.model ? header.model.agent.resolveConflictsWithAgentCommand : null
                }
                GitToolButton {
                    id: removeMergedButton
                    objectName: "RemoveMergedButton"
                    primary: true
                    visible: header.worktree ? header.worktree.showRemoveMergedPrimary : false
                    text: header.worktree ? header.worktree.deleteMergedLabel : ""
                    command: header.model ? header.model.deleteSelectedCommand : null
                }
                GitToolButton {
                    id: terminalButton
                    objectName: "TerminalButton"
                    visible: header.worktree ? !header.worktree.isMissing : true
                    iconKey: "TerminalIcon"
                    text: Tov.text("Terminal")
                    command: header.model ? header.model.openSelectedTerminalCommand : null
                }
                GitToolButton {
                    id: moreButton
                    objectName: "MoreActionsButton"
                    visible: header.canMutate
                    text: "\u2022\u2022\u2022"
                    Accessible.name: Tov.text("GitMoreActions")
                    ToolTip.text: Tov.text("GitMoreActions")
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: moreMenu.popup(moreButton, moreButton.width - moreMenu.width, moreButton.height)
                }
                GitToolButton {
                    id: agentToggle
                    objectName: "AgentToggle"
                    iconKey: "AssistantIcon"
                    active: header.model ? header.model.agent.isAgentPaneOpen : false
                    text: Tov.text("GitAgentButton")
                    command: header.model ? header.model.agent.toggleAgentPaneCommand : null
                    Accessible.checkable: true
                    Accessible.checked: active
                }
            }
        }

        Rectangle {
            objectName: "WorktreeInfoStrip"
            visible: header.worktree ? !header.worktree.isMissing : true
            width: parent.width
            height: strip.implicitHeight + 12
            radius: 6
            color: BrelkPalette.background
            border.width: 1
            border.color: BrelkPalette.border

            Flow {
                id: strip
                x: 10
                y: 6
                width: parent.width - 20
                spacing: 10

                Row {
                    objectName: "Divergence"
                    visible: header.canMutate
                    spacing: 6
                    height: 22
                    TText {
                        anchors.verticalCenter: parent.verticalCenter
                        font: Fonts.monoFont(11.5, 600)
                        color: header.worktree && header.worktree.isStaleBehind ? BrelkPalette.question : BrelkPalette.mutedText
                        text: header.worktree ? header.worktree.behindFullLabel : ""
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 44
                            height: 6
                            radius: 3
                            color: BrelkPalette.surfaceRaised
                            Rectangle {
                                anchors.right: parent.right
                                width: Math.min(44, header.worktree ? header.worktree.behindBarWidth : 0)
                                height: 6
                                radius: 3
                                color: BrelkPalette.question
                            }
                        }
                        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 1; height: 10; color: BrelkPalette.fieldBorder }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 44
                            height: 6
                            radius: 3
                            color: BrelkPalette.surfaceRaised
                            Rectangle {
                                width: Math.min(44, header.worktree ? header.worktree.aheadBarWidth : 0)
                                height: 6
                                radius: 3
                                color: BrelkPalette.brush("DiffAdditionBrush")
                            }
                        }
                    }
                    TText {
                        anchors.verticalCenter: parent.verticalCenter
                        font: Fonts.monoFont(11.5, 600)
                        color: BrelkPalette.brush("DiffAdditionBrush")
                        text: header.worktree ? header.worktree.aheadFullLabel : ""
                    }
                }

                Row {
                    visible: header.canMutate
                    spacing: 6
                    TText {
                        anchors.verticalCenter: parent.verticalCenter
                        classes: ["muted"]
                        font: Fonts.interfaceFont(12)
                        text: Tov.text("GitFromBase")
                    }
                    BranchPicker {
                        id: basePicker
                        objectName: "GitBaseBranchPicker"
                        width: Math.max(96, Math.min(150, implicitWidth))
                        accessibleName: Tov.text("GitSectionBase")
                        model: header.model ? header.model.create.localBranches : []
                        currentIndex: header.model && basePicker.count > 0 ? basePicker.indexOfValue(header.model.create.selectedBaseBranch) : -1
                        onActivated: (index) => { if (header.model) header.model.create.selectedBaseBranch = basePicker.textAt(index) }
                    }
                }

                TText {
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                    visible: header.worktree ? header.worktree.isMain : false
                    classes: ["muted"]
                    font: Fonts.interfaceFont(12)
                    text: Tov.text("GitMainCheckout")
                }

                Row {
                    objectName: "LineStats"
                    visible: header.worktree ? header.worktree.hasLineStats : false
                    spacing: 6
                    height: 22
                    TText {
                        anchors.verticalCenter: parent.verticalCenter
                        classes: ["muted"]
                        font: Fonts.monoFont(11.5)
                        text: header.worktree ? header.worktree.filesCountLabel : ""
                    }
                    TText {
                        anchors.verticalCenter: parent.verticalCenter
                        font: Fonts.monoFont(11.5)
                        color: BrelkPalette.brush("DiffAdditionBrush")
                        text: header.worktree ? header.worktree.addedLabel : ""
                    }
                    TText {
                        anchors.verticalCenter: parent.verticalCenter
                        font: Fonts.monoFont(11.5)
                        color: BrelkPalette.error
                        text: header.worktree ? header.worktree.removedLabel : ""
                    }
                }

                TText {
                    height: 22
                    width: Math.min(implicitWidth, strip.width)
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    classes: ["muted"]
                    font: Fonts.monoFont(11.5)
                    text: header.worktree ? header.worktree.diskLabel : ""
                }
            }
        }

        Column {
            objectName: "DeleteConfirm"
            width: parent.width
            spacing: 6
            visible: header.worktree ? (header.worktree.confirmDelete || header.worktree.confirmSleep) : false

            TText {
                objectName: "DeleteConfirmHint"
                width: parent.width
                wrapMode: Text.Wrap
                classes: ["asking"]
                font: Fonts.interfaceFont(11.5)
                // A count the host has not confirmed is not told as a fact.
                text: header.model && !header.model.merge.countsConfirmed
                      ? "The host is counting again what this would lose; the question waits for its answer before it can be agreed to."
                      : header.worktree ? header.worktree.deleteConfirmText : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Row {
                spacing: 6
                GitToolButton {
                    objectName: "DeleteConfirmButton"
                    // The count shown is agreed to only once the host has counted it again.
                    readonly property bool waiting: header.model ? !header.model.merge.countsConfirmed : true
                    warn: true
                    allowed: !waiting
                    text: waiting ? "Waiting for the host\u2026"
                                  : header.worktree ? header.worktree.deleteConfirmLabel : ""
                    Accessible.name: text
                    Accessible.description: waiting ? "" : header.worktree ? header.worktree.deleteConfirmText : ""
                    command: !header.model ? null
                             : header.worktree && header.worktree.confirmSleep ? header.model.sleepSelectedCommand
                             : header.model.deleteSelectedCommand
                }
                GitToolButton {
                    objectName: "DeleteCancelButton"
                    text: Tov.text("Cancel")
                    Accessible.name: text
                    command: header.model ? header.model.cancelDeleteCommand : null
                }
            }
        }

        TText {
            objectName: "MergeRefusal"
            width: parent.width
            visible: text !== ""
            wrapMode: Text.Wrap
            classes: ["error"]
            font: Fonts.interfaceFont(11.5)
            text: header.model ? header.model.merge.mergeRefusal : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Column {
            objectName: "MissingWorktree"
            width: parent.width
            spacing: 6
            visible: header.worktree ? header.worktree.isMissing : false

            TText {
                objectName: "MissingWorktreeText"
                width: parent.width
                wrapMode: Text.Wrap
                classes: ["asking"]
                font: Fonts.interfaceFont(11.5)
                text: header.worktree ? header.worktree.missingText : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Row {
                spacing: 6
                GitToolButton {
                    objectName: "RecreateWorktreeButton"
                    primary: true
                    text: "Recreate worktree"
                    Accessible.name: text
                    command: header.model ? header.model.recreateSelectedCommand : null
                }
                GitToolButton {
                    objectName: "RemoveMissingWorktreeButton"
                    text: "Remove, keep branch"
                    Accessible.name: text
                    command: header.model ? header.model.sleepSelectedCommand : null
                }
            }
        }
    }

    Styled.Menu {
        id: moreMenu
        objectName: "MoreActionsMenu"
        Styled.MenuItem {
            text: Tov.text("GitNewSessionHere")
            onTriggered: header.run(header.model ? header.model.newSessionInSelectedCommand : null, undefined)
        }
        Styled.MenuItem {
            text: Tov.text("GitSleepWorktree")
            onTriggered: header.run(header.model ? header.model.sleepSelectedCommand : null, undefined)
        }
        Styled.MenuItem {
            text: Tov.text("GitClearCache")
            enabled: header.worktree ? header.worktree.hasIgnoredCache : false
            onTriggered: header.run(header.model ? header.model.cleanSelectedCacheCommand : null, undefined)
        }
        MenuSeparator {}
        Styled.MenuItem {
            text: Tov.text("GitDeleteWorktree")
            onTriggered: header.run(header.model ? header.model.deleteSelectedCommand : null, undefined)
        }
    }
}
