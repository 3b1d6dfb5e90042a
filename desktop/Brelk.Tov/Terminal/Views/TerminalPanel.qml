import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.TerminalViews

// The view of a terminal tab: a header with the folder, the shell, the status and the Restart
// and Kill buttons over the terminal itself, and a toast for the tab's errors. The panel
// connects to the shown tab's terminal while it is on screen, and again after a restart.
Item {
    id: panel

    property TerminalTabViewModel model
    readonly property alias terminal: terminalHost
    readonly property alias controller: controller

    objectName: "TerminalPanel"
    implicitWidth: 800
    implicitHeight: 600

    TerminalPanelController {
        id: controller
        model: panel.model
        terminal: terminalHost
    }

    Component.onCompleted: controller.loaded = true
    Component.onDestruction: controller.loaded = false

    Rectangle {
        anchors.fill: parent
        color: BrelkPalette.brush("BrelkBackgroundBrush")
    }

    Rectangle {
        id: header
        objectName: "TerminalHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: Math.max(information.implicitHeight, buttons.implicitHeight) + 12 + 1
        color: BrelkPalette.brush("BrelkSurfaceBrush")

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: BrelkPalette.brush("BrelkBorderBrush")
        }

        Row {
            id: information
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: buttons.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -0.5
            spacing: 8

            TPathIcon {
                iconKey: "TerminalIcon"
                foreground: BrelkPalette.accent
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
            }

            TText {
                id: directory
                objectName: "TerminalDirectory"
                width: Math.max(0, information.width - 14 - shellBadge.width - status.width - 3 * 8)
                anchors.verticalCenter: parent.verticalCenter
                font: Fonts.monoFont(12)
                elide: Text.ElideLeft
                text: panel.model ? panel.model.workingDirectory : ""
                Accessible.name: Tov.text("TerminalDirectoryLabel")
                Accessible.description: directory.text
                ToolTip.text: directory.text
                ToolTip.visible: directoryHover.hovered && directory.truncated
                HoverHandler { id: directoryHover }
            }

            Rectangle {
                id: shellBadge
                objectName: "TerminalShell"
                anchors.verticalCenter: parent.verticalCenter
                width: shellText.implicitWidth + 12
                height: shellText.implicitHeight + 2
                radius: 4
                color: BrelkPalette.surfaceRaised
                border.width: 1
                border.color: BrelkPalette.border
                visible: shellText.text !== ""

                TText {
                    id: shellText
                    anchors.centerIn: parent
                    classes: ["muted"]
                    font: Fonts.monoFont(11)
                    text: panel.model ? panel.model.shell : ""
                    Accessible.name: Tov.text("TerminalShellLabel")
                    Accessible.description: shellText.text
                }
            }

            TText {
                id: status
                objectName: "TerminalStatus"
                anchors.verticalCenter: parent.verticalCenter
                // Running in green; an exit code reads in full size, red when the shell failed;
                // a lost terminal stays muted.
                classes: !panel.model ? ["muted"]
                    : panel.model.isRunning ? ["running"]
                    : panel.model.exitCode === undefined ? ["muted"]
                    : panel.model.exitCode !== 0 ? ["error"] : []
                font: Fonts.interfaceFont(12, panel.model && !panel.model.isRunning && panel.model.exitCode !== undefined
                                          ? 600 : 400)
                text: panel.model ? panel.model.statusText : ""
                Accessible.name: Tov.text("TerminalStatusLabel")
                Accessible.description: status.text
            }
        }

        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -0.5
            spacing: 6

            Styled.Button {
                objectName: "TerminalRestart"
                classes: ["quiet"]
                text: Tov.text("TerminalRestart")
                Accessible.name: Tov.text("TerminalRestart")
                onClicked: if (panel.model) (panel.model.restartCommand as TerminalUiCommand).execute(undefined)
            }

            Styled.Button {
                objectName: "TerminalKill"
                classes: ["quiet"]
                text: Tov.text("TerminalKill")
                // Nothing to end once the shell has ended or its output did, whatever the last
                // record says: the button goes, and Restart is what is left to do. (Hidden rather
                // than greyed: a quiet button reads the same either way, and the accessibility
                // tree of Qt 6.4 reports a disabled one as enabled.)
                enabled: panel.model ? panel.model.isRunning && !terminalHost.ended : false
                visible: enabled
                Accessible.name: Tov.text("TerminalKill")
                onClicked: if (panel.model) (panel.model.killCommand as TerminalUiCommand).execute(undefined)
            }
        }
    }

    TerminalView {
        id: terminalHost
        objectName: "TerminalHost"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        focus: true
        Accessible.role: Accessible.Terminal
        Accessible.name: controller.title
        Accessible.description: terminalHost.visibleText
        Accessible.focusable: true
    }

    NotificationToast {
        objectName: "TerminalFaultToast"
        z: 20
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 14
        width: Math.min(implicitWidth, panel.width - 28)
        kind: "failure"
        message: panel.model ? panel.model.tabStatus.fault : ""
        visible: panel.model ? panel.model.tabStatus.hasFault : false
        dismissCommand: panel.model ? panel.model.tabStatus.dismissFaultCommand : null
    }
}
