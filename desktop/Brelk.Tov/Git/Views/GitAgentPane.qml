import QtQuick
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.GitViews

// The Git agent's pane: a title bar with "Clear session" and "×", the quick prompt that cleans
// merged worktrees (while there are any), and the agent's session as a session tab shows it,
// or "Working…" until the agent session is there.
Rectangle {
    id: pane

    required property GitTabViewModel model
    required property GitPanelController behaviour

    function run(command: GitCommand) {
        if (command) command.execute(undefined)
    }

    objectName: "AgentPane"
    color: BrelkPalette.surface
    Accessible.role: Accessible.Pane
    Accessible.name: Tov.text("GitAgentPaneTitle")

    Rectangle { width: 1; height: parent.height; color: BrelkPalette.border }

    Rectangle {
        id: titleBar
        x: 1
        width: pane.width - 1
        height: titleRow.implicitHeight + 10 + 1
        color: BrelkPalette.surfaceRaised
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: BrelkPalette.border }

        Item {
            id: titleRow
            x: 10
            y: 5
            width: parent.width - 20
            implicitHeight: Math.max(titleText.implicitHeight, actions.implicitHeight)

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                TPathIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    iconKey: "AssistantIcon"
                    foreground: BrelkPalette.link
                }
                TText {
                    id: titleText
                    anchors.verticalCenter: parent.verticalCenter
                    font: Fonts.interfaceFont(12.5, 600)
                    text: Tov.text("GitAgentPaneTitle")
                    Accessible.role: Accessible.Heading
                }
            }
            Row {
                id: actions
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                GitToolButton {
                    objectName: "ClearAgentSession"
                    classes: ["quiet"]
                    text: Tov.text("FlowClearSession")
                    allowed: pane.model ? pane.model.agent.canClearAgentSession : false
                    command: pane.model ? pane.model.agent.clearAgentSessionCommand : null
                }
                Styled.Button {
                    objectName: "CloseAgentPane"
                    classes: ["quiet"]
                    width: 26
                    text: "\u00D7"
                    Accessible.name: Tov.text("Close")
                    onClicked: pane.run(pane.model ? pane.model.agent.closeAgentPaneCommand : null)
                }
            }
        }
    }

    Flow {
        id: prompts
        anchors.top: titleBar.bottom
        x: 9
        width: pane.width - 17
        topPadding: 6
        bottomPadding: 2
        visible: pane.model ? pane.model.buckets.hasMergedWorktrees : false
        height: visible ? implicitHeight : 0
        Styled.Button {
            objectName: "CleanMergedPrompt"
            leftPadding: 9
            rightPadding: 9
            topPadding: 2
            bottomPadding: 2
            implicitHeight: 24
            font: Fonts.interfaceFont(11)
            text: Tov.text("GitPromptCleanMerged")
            onClicked: pane.run(pane.model ? pane.model.agent.cleanMergedWithAgentCommand : null)
            background: Rectangle {
                radius: 12
                color: BrelkPalette.surfaceRaised
                border.width: 1
                border.color: BrelkPalette.border
            }
        }
    }

    Item {
        anchors.top: prompts.bottom
        anchors.bottom: parent.bottom
        x: 1
        width: pane.width - 1

        Loader {
            id: sessionHost
            objectName: "AgentSessionHost"
            anchors.fill: parent
            active: pane.behaviour.hasAgentSession
            source: "GitAgentSessionView.qml"
        }
        Binding {
            target: sessionHost.item
            property: "session"
            value: pane.behaviour.agentSession
            when: sessionHost.status === Loader.Ready
        }
        TText {
            anchors.centerIn: parent
            visible: !pane.behaviour.hasAgentSession
            classes: ["muted"]
            text: Tov.text("WorkingEllipsis")
        }
    }
}
