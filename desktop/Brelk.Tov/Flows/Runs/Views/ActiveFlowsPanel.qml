pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.FlowRunViews

// The active flows tab: a header with "Active flows", the "Automation paused" badge, the
// pause or resume button and Refresh; below it, scrolling, the flows running now (a badge per
// flow, a card per run), the flow triggers as cards, and the recent runs; a failure toast on
// top. Below 680 px (compact) the trigger cards put their buttons under their text; below
// 500 px (narrow) so do the header and the run cards.
Rectangle {
    id: panel

    required property ActiveFlowsTabViewModel model
    readonly property bool compact: RunLayout.compact(panel.width)
    readonly property bool narrow: RunLayout.narrow(panel.width)
    // The sections' width: at most 920.
    readonly property real contentWidth: Math.max(0, Math.min(920, panel.width - 28))

    color: BrelkPalette.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TBorder {
            objectName: "header"
            Layout.fillWidth: true
            background: BrelkPalette.surface
            borderColor: BrelkPalette.border
            borderBottom: 1
            paddingLeft: 14; paddingRight: 14; paddingTop: 8; paddingBottom: 8
            implicitHeight: headerGrid.implicitHeight + paddingTop + paddingBottom + borderBottom

            GridLayout {
                id: headerGrid
                width: parent.width
                columns: 2
                columnSpacing: 10
                rowSpacing: 0

                Flow {
                    objectName: "activeHeaderInfo"
                    Layout.row: 0
                    Layout.column: 0
                    Layout.columnSpan: panel.narrow ? 2 : 1
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.preferredHeight: implicitHeight
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 10
                    TText {
                        classes: ["heading"]
                        text: Tov.text("ActiveFlows")
                        height: pauseButton.height
                        verticalAlignment: Text.AlignVCenter
                    }
                    // The pill of paused automation, centred on the header's line.
                    Item {
                        objectName: "pausedBadge"
                        visible: panel.model.automationPaused
                        implicitWidth: pill.implicitWidth
                        implicitHeight: Math.max(pill.implicitHeight, pauseButton.height)
                        Rectangle {
                            id: pill
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: pausedText.implicitWidth + 12
                            implicitHeight: pausedText.implicitHeight + 4
                            color: BrelkPalette.surfaceRaised
                            border.color: BrelkPalette.question
                            border.width: 1
                            radius: 4
                            TText {
                                id: pausedText
                                anchors.centerIn: parent
                                classes: ["asking"]
                                text: Tov.text("AutomationPausedBadge")
                                font: Fonts.interfaceFont(11)
                            }
                        }
                    }
                }
                Flow {
                    objectName: "activeHeaderActions"
                    Layout.row: panel.narrow ? 1 : 0
                    Layout.column: panel.narrow ? 0 : 1
                    Layout.columnSpan: panel.narrow ? 2 : 1
                    Layout.topMargin: panel.narrow ? 6 : 0
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredWidth: pauseButton.implicitWidth + refreshButton.implicitWidth + spacing
                    spacing: 6
                    RunCommandButton {
                        id: pauseButton
                        objectName: "pauseAutomation"
                        classes: panel.model.automationPaused ? ["primary"] : []
                        text: panel.model.pauseButtonLabel
                        command: panel.model.toggleAutomationPauseCommand
                    }
                    RunCommandButton {
                        id: refreshButton
                        objectName: "refreshRecent"
                        // As tall as the pause button, so both texts sit on one line.
                        height: pauseButton.height
                        classes: ["quiet"]
                        text: Tov.text("Refresh")
                        command: panel.model.refreshRecentCommand
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Flickable {
                id: body
                objectName: "body"
                anchors.fill: parent
                clip: true
                contentWidth: width
                contentHeight: sections.implicitHeight + 24
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                Column {
                    id: sections
                    x: 14
                    y: 12
                    width: panel.contentWidth
                    spacing: 16

                    // Running now.
                    Column {
                        objectName: "runningSection"
                        width: parent.width
                        spacing: 8
                        TText {
                            classes: ["toolCaption"]
                            text: Tov.text("ActiveRunsHeading")
                        }
                        Flow {
                            objectName: "activeGroups"
                            width: parent.width
                            visible: panel.model.hasActiveGroups
                            Repeater {
                                model: panel.model.activeGroups
                                delegate: RunCommandButton {
                                    required property activeFlowGroupBadge modelData
                                    rightPadding: 8; leftPadding: 8; topPadding: 3; bottomPadding: 3
                                    // The flow's badge, with its margin in the wrap panel.
                                    width: implicitWidth + 6
                                    height: Math.max(24, implicitHeight) + 6
                                    bottomInset: 6
                                    rightInset: 6
                                    font: Fonts.interfaceFont(12, 600)
                                    text: modelData.label
                                    command: panel.model.openFlowCommand
                                    parameter: modelData.flowPath
                                }
                            }
                        }
                        TText {
                            objectName: "noActiveRuns"
                            width: parent.width
                            visible: !panel.model.hasActiveRuns
                            classes: ["muted"]
                            text: Tov.text("NoActiveRuns")
                            wrapMode: Text.Wrap
                        }
                        Column {
                            objectName: "activeRuns"
                            width: parent.width
                            spacing: 6
                            Repeater {
                                model: panel.model.activeRuns
                                delegate: ActiveRunCard {
                                    width: panel.contentWidth
                                    tab: panel.model
                                    narrow: panel.narrow
                                }
                            }
                        }
                    }

                    // The flow triggers.
                    Column {
                        objectName: "automationSection"
                        width: parent.width
                        spacing: 8
                        TText {
                            classes: ["toolCaption"]
                            text: Tov.text("AutomationHeading")
                        }
                        TText {
                            objectName: "noTriggers"
                            width: parent.width
                            visible: !panel.model.hasTriggers
                            classes: ["muted"]
                            text: Tov.text("NoTriggersConfigured")
                            wrapMode: Text.Wrap
                        }
                        Column {
                            objectName: "triggers"
                            width: parent.width
                            spacing: 6
                            Repeater {
                                model: panel.model.triggers
                                delegate: TriggerCard {
                                    width: panel.contentWidth
                                    tab: panel.model
                                    compact: panel.compact
                                }
                            }
                        }
                    }

                    FlowRunHistoryPanel {
                        objectName: "recentRuns"
                        width: parent.width
                        model: panel.model.history
                    }
                }
            }

            NotificationToast {
                objectName: "ActiveFlowsFaultToast"
                z: 20
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 14
                width: Math.min(implicitWidth, parent.width - 28)
                kind: "failure"
                visible: panel.model.tabStatus.hasFault
                message: panel.model.tabStatus.fault
                dismissCommand: panel.model.tabStatus.dismissFaultCommand
            }
        }
    }
}
