import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.RoutineViews

// The routine editor tab: a header with the tab's title over a form at most 620 wide, the
// name, what to run (an agent's message or a project flow), when (a schedule with its preview,
// or after a model round with a model filter), the error line and Save. The form is disabled
// while a save is under way; kind, target and flow are fixed once the routine exists.
Rectangle {
    id: panel

    required property RoutineEditorTabViewModel model
    readonly property RoutineEditorSchedule schedule: panel.model.schedule

    // The rows of the chosen options in their drop-down lists.
    NamedOptionList {
        id: optionRows
    }

    // The options' labels, as the drop-down lists show them.
    function labels(options: var): var {
        return options.map(option => option.label)
    }

    color: BrelkPalette.background

    component Caption: TText {
        classes: ["toolCaption"]
    }

    component Muted: TText {
        classes: ["muted"]
        Layout.fillWidth: true
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The header.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: heading.implicitHeight + 20
            color: BrelkPalette.surface
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: BrelkPalette.border
            }
            TText {
                id: heading
                x: 16
                y: 10
                width: parent.width - 32
                classes: ["heading"]
                text: panel.model.heading
                elide: Text.ElideRight
            }
        }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth
            contentHeight: form.implicitHeight + 32

            ColumnLayout {
                id: form
                objectName: "RoutineForm"
                x: 18
                y: 16
                width: Math.min(620, scroller.availableWidth - 36)
                spacing: 16
                enabled: !panel.model.isSaving

                // Name.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 5
                    Caption { text: Tov.text("Name") }
                    Styled.TextField {
                        objectName: "RoutineNameInput"
                        Layout.fillWidth: true
                        text: panel.model.routineName
                        onTextEdited: panel.model.routineName = text
                        Accessible.name: Tov.text("Name")
                    }
                }

                // What to run.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Caption { text: Tov.text("RoutineTarget") }
                    Styled.ComboBox {
                        objectName: "TargetPicker"
                        Layout.fillWidth: true
                        model: panel.labels(panel.model.targets)
                        enabled: panel.model.canChooseTarget
                        currentIndex: optionRows.indexOf(panel.model.targets, panel.model.target)
                        onActivated: (index) => panel.model.target = panel.model.targets[index]
                        Accessible.name: Tov.text("RoutineTarget")
                        Accessible.description: displayText
                    }
                    ColumnLayout {
                        objectName: "AgentMessage"
                        Layout.fillWidth: true
                        spacing: 5
                        visible: panel.model.isAgent
                        TText {
                            classes: ["muted"]
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            text: Tov.text("RoutinePrompt")
                        }
                        // Grows with the message from 80 up to 220.
                        Item {
                            Layout.fillWidth: true
                            Layout.preferredHeight: Math.min(220, Math.max(80, promptInput.implicitHeight))
                            Styled.TextArea {
                                id: promptInput
                                objectName: "RoutinePromptInput"
                                anchors.fill: parent
                                wrapMode: TextEdit.Wrap
                                text: panel.model.prompt
                                onTextChanged: if (text !== panel.model.prompt) panel.model.prompt = text
                                Accessible.name: Tov.text("RoutinePrompt")
                            }
                        }
                    }
                    RowLayout {
                        objectName: "FlowRow"
                        Layout.fillWidth: true
                        spacing: 8
                        visible: panel.model.isFlow
                        Styled.ComboBox {
                            objectName: "FlowPicker"
                            Layout.fillWidth: true
                            model: panel.labels(panel.model.flows)
                                enabled: panel.model.canChooseTarget
                            currentIndex: optionRows.indexOf(panel.model.flows, panel.model.flow)
                            onActivated: (index) => panel.model.flow = panel.model.flows[index]
                            Accessible.name: Tov.text("RoutineFlow")
                            Accessible.description: displayText
                        }
                        Styled.Button {
                            objectName: "EditFlow"
                            classes: ["quiet"]
                            text: Tov.text("RoutineEditFlow")
                            enabled: panel.model.canEditFlow
                            onClicked: panel.model.editFlowCommand.execute(undefined)
                        }
                    }
                }

                // When.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Caption { text: Tov.text("RoutineWhen") }
                    Styled.ComboBox {
                        objectName: "TriggerKindPicker"
                        Layout.fillWidth: true
                        model: panel.labels(panel.model.triggerKinds)
                        enabled: panel.model.canChooseTarget
                        currentIndex: optionRows.indexOf(panel.model.triggerKinds, panel.model.triggerKind)
                        onActivated: (index) => panel.model.triggerKind = panel.model.triggerKinds[index]
                        Accessible.name: Tov.text("RoutineTriggerKind")
                        Accessible.description: displayText
                    }
                    ColumnLayout {
                        objectName: "TimerBlock"
                        Layout.fillWidth: true
                        spacing: 6
                        visible: panel.model.isTimer
                        Styled.ComboBox {
                            objectName: "SchedulePicker"
                            Layout.fillWidth: true
                            model: panel.labels(panel.schedule.options)
                                currentIndex: optionRows.indexOf(panel.schedule.options, panel.schedule.selected)
                            onActivated: (index) => panel.schedule.selected = panel.schedule.options[index]
                            Accessible.name: Tov.text("RoutineWhen")
                            Accessible.description: displayText
                        }
                        ColumnLayout {
                            objectName: "MinutesBlock"
                            spacing: 4
                            visible: panel.schedule.isInterval
                            Muted { text: Tov.text("RoutineMinutes") }
                            Styled.TextField {
                                objectName: "MinutesInput"
                                Layout.preferredWidth: 120
                                text: panel.schedule.minutes
                                onTextEdited: panel.schedule.minutes = text
                                Accessible.name: Tov.text("RoutineMinutes")
                            }
                        }
                        ColumnLayout {
                            objectName: "ClockBlock"
                            spacing: 4
                            visible: panel.schedule.isClock
                            Muted { text: Tov.text("RoutineClock") }
                            Styled.TextField {
                                objectName: "ClockInput"
                                Layout.preferredWidth: 120
                                text: panel.schedule.clock
                                onTextEdited: panel.schedule.clock = text
                                Accessible.name: Tov.text("RoutineClock")
                            }
                        }
                        Styled.TextField {
                            objectName: "ExpressionInput"
                            Layout.fillWidth: true
                            visible: panel.schedule.isCustom
                            font: Fonts.monoFont(13)
                            text: panel.schedule.expression
                            onTextEdited: panel.schedule.expression = text
                            Accessible.name: Tov.text("RoutineCustom")
                        }
                        TText {
                            objectName: "SchedulePreview"
                            classes: ["muted"]
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: panel.schedule.preview
                            Accessible.name: text
                        }
                    }
                    ColumnLayout {
                        objectName: "ModelFilterBlock"
                        Layout.fillWidth: true
                        spacing: 4
                        visible: panel.model.isRoundCompleted
                        Muted { text: Tov.text("RoutineModelFilter") }
                        Styled.TextField {
                            objectName: "RoutineModelFilterInput"
                            Layout.fillWidth: true
                            text: panel.model.modelFilter
                            placeholderText: Tov.text("RoutineModelFilterHint")
                            onTextEdited: panel.model.modelFilter = text
                            Accessible.name: Tov.text("RoutineModelFilter")
                        }
                    }
                }

                TText {
                    objectName: "RoutineError"
                    classes: ["error"]
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    visible: panel.model.hasError
                    text: panel.model.error
                    Accessible.name: text
                }

                Styled.Button {
                    objectName: "SaveRoutine"
                    classes: ["primary"]
                    text: Tov.text("Save")
                    onClicked: panel.model.saveCommand.execute(undefined)
                }
            }
        }
    }
}
