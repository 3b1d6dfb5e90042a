pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.GitViews

// What the project's worktrees and agents leave on disk: the header with the disk use, the
// clean-merged action and the agent toggle; the heavy ignored build folders to tick and clean,
// and the agents' scratch areas.
Item {
    id: disk

    required property GitTabViewModel model
    property bool compact: false
    property bool narrow: false

    function run(command: GitCommand, parameter: var) {
        if (command) command.execute(parameter)
    }

    objectName: "DiskView"

    Rectangle {
        id: header
        objectName: "DiskHeader"
        width: disk.width
        height: headerGrid.implicitHeight + 21
        color: BrelkPalette.surface
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: BrelkPalette.border }

        GridLayout {
            id: headerGrid
            x: 14
            y: 10
            width: parent.width - 28
            columns: disk.compact ? 1 : 2
            columnSpacing: 10
            rowSpacing: 6

            Flow {
                Layout.fillWidth: true
                spacing: 10
                TText {
                    classes: ["heading"]
                    text: Tov.text("GitDiskTab")
                    Accessible.role: Accessible.Heading
                }
                TText {
                    width: Math.min(implicitWidth, headerGrid.width)
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.Wrap
                    classes: ["muted"]
                    font: Fonts.monoFont(11.5)
                    text: disk.model ? disk.model.disk.diskHeaderSummary : ""
                }
            }
            Row {
                spacing: 6
                GitToolButton {
                    objectName: "CleanMergedButton"
                    visible: disk.model ? disk.model.buckets.hasMergedWorktrees : false
                    text: disk.model ? disk.model.buckets.mergedCleanLabel : ""
                    command: disk.model ? disk.model.cleanMergedCommand : null
                }
                GitToolButton {
                    objectName: "DiskAgentToggle"
                    iconKey: "AssistantIcon"
                    active: disk.model ? disk.model.agent.isAgentPaneOpen : false
                    text: Tov.text("GitAgentButton")
                    command: disk.model ? disk.model.agent.toggleAgentPaneCommand : null
                    Accessible.checkable: true
                    Accessible.checked: active
                }
            }
        }
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: disk.width
        clip: true
        contentWidth: width
        contentHeight: cards.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: Styled.ScrollBar {}

        Column {
            id: cards
            x: 14
            y: 12
            width: Math.min(860, scroller.width - 28)
            spacing: 12

            GitDiskCard {
                objectName: "HeavyArtifactsCard"
                width: cards.width
                narrow: disk.narrow
                title: Tov.text("GitHeavyIgnored")
                actionText: Tov.text("GitCleanSelectedArtifacts")
                actionCommand: disk.model ? disk.model.disk.cleanSelectedArtifactsCommand : null
                hasItems: disk.model ? disk.model.disk.hasHeavyArtifacts : false
                emptyText: Tov.text("GitNoHeavyIgnored")
                Repeater {
                    model: disk.model ? disk.model.disk.heavyArtifacts : null
                    delegate: RowLayout {
                        id: artifact
                        required property GitArtifact item
                        readonly property GitArtifact option: artifact.item
                        width: cards.width - 28
                        spacing: 8
                        Styled.CheckBox {
                            Layout.fillWidth: true
                            text: artifact.option ? artifact.option.displayPath : ""
                            checked: artifact.option ? artifact.option.isSelected : false
                            onCheckedChanged: if (artifact.option && artifact.option.isSelected !== checked) artifact.option.isSelected = checked
                        }
                        TText {
                            classes: ["muted"]
                            font: Fonts.monoFont(12)
                            text: artifact.option ? artifact.option.sizeLabel : ""
                        }
                    }
                }
            }

            GitDiskCard {
                objectName: "ScratchCard"
                width: cards.width
                narrow: disk.narrow
                title: Tov.text("GitScratchTitle")
                actionText: Tov.text("GitCleanAllScratch")
                actionCommand: disk.model ? disk.model.disk.cleanAllScratchCommand : null
                hasItems: disk.model ? disk.model.disk.hasScratchSessions : false
                emptyText: Tov.text("GitNoScratch")
                Repeater {
                    model: disk.model ? disk.model.disk.scratchSessions : null
                    delegate: GridLayout {
                        id: scratch
                        required property gitScratchItem item
                        width: cards.width - 28
                        columns: 4
                        columnSpacing: 8
                        rowSpacing: 3
                        TText {
                            Layout.row: 0
                            Layout.column: 0
                            Layout.columnSpan: disk.compact ? 4 : 1
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: scratch.item.title
                        }
                        TText {
                            Layout.row: disk.compact ? 1 : 0
                            Layout.column: disk.compact ? 0 : 1
                            classes: ["muted"]
                            font: Fonts.interfaceFont(11)
                            text: scratch.item.stateBadge
                        }
                        TText {
                            Layout.row: disk.compact ? 1 : 0
                            Layout.column: 2
                            font: Fonts.monoFont(12)
                            text: scratch.item.sizeLabel
                        }
                        Styled.Button {
                            Layout.row: disk.compact ? 1 : 0
                            Layout.column: 3
                            classes: ["quiet"]
                            leftPadding: 7
                            rightPadding: 7
                            topPadding: 2
                            bottomPadding: 2
                            text: Tov.text("GitCleanScratch")
                            Accessible.description: scratch.item.title
                            enabled: scratch.item.canClean
                            onClicked: disk.run(disk.model ? disk.model.disk.cleanSessionScratchCommand : null, scratch.item)
                        }
                    }
                }
            }
        }
    }
}
