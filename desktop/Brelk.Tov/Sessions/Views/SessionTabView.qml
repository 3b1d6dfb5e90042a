pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.SessionViews

// The view of a session tab: the session panel and, while the tab's pane is expanded, the
// right pane with the current task (and the button that cancels the round), the session's
// background tasks and the subagents working for it. The pane takes a quarter of the width,
// held within 148 and 280.
Item {
    id: view

    required property SessionTabViewModel model
    readonly property alias panel: panel
    readonly property bool hasState: view.model !== null && view.model.hasState
    readonly property int backgroundTaskCount: view.hasState ? view.model.state.backgroundTasks.length : 0
    // The session's subagent browser, when the tab has one.
    readonly property SubagentBrowser subagents: view.model ? view.model.subagents : null
    readonly property bool hasSubagents: view.subagents ? view.subagents.hasChildren : false

    objectName: "SessionTabView"
    implicitWidth: 900
    implicitHeight: 600

    // Escape is the hot key of "Cancel round" wherever focus is in the tab: the panel answers
    // it itself, and a key the side pane leaves unanswered arrives here.
    Keys.onEscapePressed: (event) => {
        if (cancelRound.visible) (view.model.cancel as UiCommand).execute()
        event.accepted = cancelRound.visible
    }

    SessionPanel {
        id: panel
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: rightPane.visible ? rightPane.left : parent.right
        viewModel: view.model
        focus: true
    }

    Rectangle {
        id: rightPane
        objectName: "RightPane"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: SessionViewRules.rightPaneWidth(view.width)
        visible: view.model ? view.model.isTaskPaneExpanded : false
        color: BrelkPalette.surface

        Rectangle {
            width: 1
            height: parent.height
            color: BrelkPalette.border
        }

        Flickable {
            id: paneScroller
            anchors.fill: parent
            anchors.leftMargin: 1
            contentHeight: paneColumn.implicitHeight + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: Styled.ScrollBar {}

            ColumnLayout {
                id: paneColumn
                x: 12
                y: 12
                width: paneScroller.width - 24
                spacing: 6

                TText {
                    objectName: "CurrentTaskHeading"
                    font.weight: 600
                    text: Tov.text("CurrentTask")
                }
                TText {
                    id: currentTask
                    objectName: "CurrentTask"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    maximumLineCount: 5
                    elide: Text.ElideRight
                    text: view.hasState && view.model.state.currentTask !== "" ? view.model.state.currentTask
                                                                               : Tov.text("NoCurrentTask")
                    ToolTip.visible: taskHover.hovered
                    ToolTip.text: currentTask.text
                    HoverHandler { id: taskHover }
                }
                Styled.Button {
                    id: cancelRound
                    objectName: "CancelRound"
                    classes: ["quiet"]
                    visible: view.model ? view.model.canCancel : false
                    text: Tov.text("CancelRound")
                    ToolTip.visible: cancelRound.hovered
                    ToolTip.text: "Esc"
                    onClicked: (view.model.cancel as UiCommand).execute()
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: BrelkPalette.border
                }
                TText {
                    Layout.fillWidth: true
                    font.weight: 600
                    wrapMode: Text.Wrap
                    text: Tov.text("SessionBackgroundTasks")
                }
                TText {
                    objectName: "NoBackgroundTasks"
                    classes: ["muted"]
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    visible: view.backgroundTaskCount === 0
                    text: Tov.text("NoBackgroundTasks")
                }
                Repeater {
                    model: view.hasState ? view.model.state.backgroundTasks : []
                    delegate: ColumnLayout {
                        id: task
                        required property sessionTaskItem modelData
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        Layout.bottomMargin: 6
                        spacing: 3

                        TText {
                            id: taskCommand
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            text: task.modelData.command
                            ToolTip.visible: commandHover.hovered
                            ToolTip.text: taskCommand.text
                            HoverHandler { id: commandHover }
                        }
                        Styled.Button {
                            classes: ["quiet"]
                            text: Tov.text("CancelAction")
                            Accessible.description: taskCommand.text
                            onClicked: (view.model.cancelBackground as UiCommand).execute(task.modelData)
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    visible: view.hasSubagents
                    color: BrelkPalette.border
                }
                TText {
                    objectName: "WorkingSubagents"
                    Layout.fillWidth: true
                    font.weight: 600
                    wrapMode: Text.Wrap
                    visible: view.hasSubagents
                    text: Tov.text("WorkingSubagents")
                }
                Repeater {
                    model: view.hasSubagents ? view.subagents.children : []
                    delegate: Styled.Button {
                        id: child
                        required property subagentInfoItem modelData
                        Layout.fillWidth: true
                        Layout.topMargin: 1
                        Layout.bottomMargin: 1
                        classes: ["quiet"]
                        leftPadding: 4
                        rightPadding: 4
                        topPadding: 2
                        bottomPadding: 2
                        text: child.modelData.title
                        ToolTip.visible: child.hovered
                        ToolTip.text: child.modelData.id
                        onClicked: if (view.subagents) view.subagents.openChild(child.modelData.id)

                        contentItem: RowLayout {
                            spacing: 6
                            TPathIcon {
                                Layout.preferredWidth: 9
                                Layout.preferredHeight: 9
                                iconKey: "DotIcon"
                                classes: ["running"]
                            }
                            TText {
                                Layout.fillWidth: true
                                elide: Text.ElideRight
                                text: child.text
                            }
                        }
                    }
                }
            }
        }
    }
}
