pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.Navigation
import Brelk.GitViews

// The Git tab's view: the loading, load-error, Git-missing and not-a-repository layers, and
// the repository workspace with the selected worktree's header.
Item {
    id: panel

    property GitTabViewModel model
    // The selected worktree card, or null while none is selected.
    readonly property var worktree: panel.model ? panel.model.selectedWorktree : null

    readonly property bool compactWorkspace: widthClasses.compactWorkspace
    readonly property bool narrowWorkspace: widthClasses.narrowWorkspace

    GitWorkspaceClasses {
        id: widthClasses
        workspaceWidth: workspacePane.width
    }

    Column {
        objectName: "RepositorySkeleton"
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        visible: panel.model !== null && panel.model.showRepositorySkeleton
        Accessible.role: Accessible.StaticText
        Accessible.name: Tov.text("LoadingWorkspace")
        Repeater {
            model: 4
            delegate: Rectangle {
                required property int index
                width: parent ? parent.width * (index % 2 === 0 ? 0.7 : 0.45) : 0
                height: 9
                radius: 4
                color: BrelkPalette.border
            }
        }
    }

    TText {
        objectName: "RepositoryLoadError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        classes: ["error"]
        visible: panel.model !== null && panel.model.showInitialFault
        text: panel.model ? panel.model.fault : ""
    }

    TText {
        objectName: "GitMissingCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        visible: panel.model !== null && panel.model.showMissingGit
        text: panel.model ? Tov.text("GitNotInstalled") + "\n" + panel.model.gitInstallHint : ""
    }

    TText {
        objectName: "NotGitRepoCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        visible: panel.model !== null && panel.model.showNotGitRepo
        text: Tov.text("NotAGitRepository")
    }

    Item {
        id: workspacePane
        objectName: "WorkspacePane"
        anchors.fill: parent
        visible: panel.model !== null && panel.model.isGitRepo

        Column {
            objectName: "WorktreeHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            spacing: 4
            visible: panel.model !== null && panel.model.showWorktreeDetail

            TText {
                width: parent.width
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font: Fonts.interfaceFont(16, 600)
                text: panel.worktree ? panel.worktree.branch : ""
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            TText {
                width: parent.width
                elide: Text.ElideMiddle
                textFormat: Text.PlainText
                classes: ["muted", "mono"]
                text: panel.worktree ? panel.worktree.path : ""
            }
        }
    }
}
