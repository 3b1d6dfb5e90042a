pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.FlowViews

// The flow's triggers over the work area: a dimmed backdrop (a press closes it) and a card with
// the trigger list and the form that adds one.
Item {
    id: popup

    required property FlowAutomationViewModel automation

    visible: popup.automation.isOpen

    // The rows of the chosen options in their drop-down lists.
    NamedOptionList {
        id: optionRows
    }
    // The options' labels: the drop-down lists show plain texts, their rows follow the options.
    function labels(options: var): var {
        return options.map(option => option.label)
    }

    Rectangle {
        objectName: "AutomationBackdrop"
        anchors.fill: parent
        color: "#55000000"
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: popup.automation.isOpen = false
            onWheel: (wheel) => wheel.accepted = true
        }
    }

    Rectangle {
        objectName: "AutomationCard"
        x: Math.max(12, (parent.width - width) / 2)
        y: 12
        width: Math.min(430, parent.width - 24)
        height: Math.min(480, body.implicitHeight + 24, parent.height - 24)
        radius: 8
        color: BrelkPalette.surfaceRaised
        border.color: BrelkPalette.fieldBorder
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        ScrollView {
            anchors.fill: parent
            anchors.margins: 12
            contentWidth: availableWidth
            ColumnLayout {
                id: body
                width: parent.width
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    TText {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        classes: ["heading"]
                        text: Tov.text("FlowAutomation")
                    }
                    FlowToolButton {
                        implicitWidth: 26
                        classes: ["quiet"]
                        text: "×"
                        Accessible.name: Tov.text("Close")
                        command: popup.automation.closeCommand
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    TText { classes: ["toolCaption"]; text: Tov.text("FlowTriggersHeading") }
                    TText {
                        visible: triggerRows.count === 0
                        classes: ["muted"]
                        text: Tov.text("NoTriggersConfigured")
                        font: Fonts.interfaceFont(12)
                    }
                    Repeater {
                        id: triggerRows
                        model: popup.automation.triggers
                        delegate: TriggerRow {
                            Layout.fillWidth: true
                            Layout.bottomMargin: 4
                            automation: popup.automation
                        }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        ComboBox {
                            objectName: "TriggerKind"
                            Layout.fillWidth: true
                            model: popup.labels(popup.automation.kindOptions)
                            currentIndex: optionRows.indexOf(popup.automation.kindOptions, popup.automation.selectedKind)
                            onActivated: (index) => popup.automation.selectedKind = popup.automation.kindOptions[index]
                        }
                        ComboBox {
                            objectName: "TriggerConcurrency"
                            Layout.fillWidth: true
                            model: popup.labels(popup.automation.concurrencyOptions)
                            currentIndex: optionRows.indexOf(popup.automation.concurrencyOptions, popup.automation.selectedConcurrency)
                            onActivated: (index) => popup.automation.selectedConcurrency = popup.automation.concurrencyOptions[index]
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        TextField {
                            Layout.fillWidth: true
                            placeholderText: Tov.text("TriggerSpecHint")
                            Accessible.name: Tov.text("TriggerSpecHint")
                            text: popup.automation.newSpec
                            onTextEdited: popup.automation.newSpec = text
                        }
                        FlowToolButton {
                            classes: ["primary"]
                            text: Tov.text("TriggerAdd")
                            command: popup.automation.addTriggerCommand
                        }
                    }
                    TText {
                        Layout.fillWidth: true
                        visible: popup.automation.hasError
                        classes: ["error"]
                        text: popup.automation.error
                        font: Fonts.interfaceFont(12)
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
