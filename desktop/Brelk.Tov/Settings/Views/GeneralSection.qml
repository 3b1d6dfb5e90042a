import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.SettingsViews

// The General section of the settings tab: a column of cards at most 540 px wide, kept to the
// left and scrolling vertically. The four preference cards change only the view model; the
// save row stores them all. Then the host, updates, storage and diagnostics cards, and the
// danger zone, whose place a confirmation card takes while a reset waits.
Flickable {
    id: general

    required property SettingsViewModel model
    // The border of the danger zone and of the reset confirmation.
    readonly property color dangerBorder: "#8A3A3A"

    contentWidth: width
    contentHeight: cards.implicitHeight
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    component Card: TBorder {
        classes: ["card"]
        Layout.fillWidth: true
    }

    component Muted: TText {
        classes: ["muted"]
        wrapMode: Text.Wrap
    }

    // A label whose text changes: named once, its text read as the description.
    component StatusText: TText {
        required property string name
        wrapMode: Text.Wrap
        Accessible.name: name
        Accessible.description: text
    }

    // A row of the diagnostics card: the name, then the value, selectable.
    component ValueRow: RowLayout {
        id: row
        required property string label
        required property string value
        property bool wrap: false
        Layout.fillWidth: true
        spacing: 10
        TText {
            classes: ["muted"]
            text: row.label
            Layout.preferredWidth: 80
        }
        TSelectableText {
            Layout.fillWidth: true
            text: row.value
            font: Fonts.monoFont(12)
            wrapMode: row.wrap ? TextEdit.WrapAnywhere : TextEdit.NoWrap
            Accessible.name: row.label
            Accessible.description: row.value
        }
    }

    ColumnLayout {
        id: cards
        width: Math.min(540, general.width)
        spacing: 10

        // Interface language.
        Card {
            ColumnLayout {
                width: parent.width
                spacing: 4
                TText { classes: ["heading"]; text: Tov.text("InterfaceLanguage") }
                ComboBox {
                    objectName: "Language"
                    Layout.fillWidth: true
                    model: general.model.languages
                    currentIndex: general.model.languageIndex
                    onActivated: (index) => general.model.languageIndex = index
                    Accessible.name: Tov.text("InterfaceLanguage")
                    Accessible.description: displayText
                }
                Muted { Layout.fillWidth: true; text: Tov.text("RestartLanguageHint") }
            }
        }

        // Background activity.
        Card {
            ColumnLayout {
                width: parent.width
                spacing: 4
                TText { classes: ["heading"]; text: Tov.text("BackgroundActivity") }
                CheckBox {
                    objectName: "Autostart"
                    text: Tov.text("StartAtSignIn")
                    visible: general.model.showAutostart
                    checked: general.model.autostart
                    onToggled: general.model.autostart = checked
                }
                CheckBox {
                    objectName: "StopOnExit"
                    text: Tov.text("StopHostOnExit")
                    checked: general.model.stopOnExit
                    onToggled: general.model.stopOnExit = checked
                }
            }
        }

        // Context window limit.
        Card {
            ColumnLayout {
                width: parent.width
                spacing: 4
                TText { classes: ["heading"]; text: Tov.text("DefaultContextWindow") }
                TextField {
                    objectName: "ContextWindow"
                    Layout.fillWidth: true
                    placeholderText: "400000"
                    text: general.model.contextWindow
                    onTextEdited: general.model.contextWindow = text
                    Accessible.name: Tov.text("DefaultContextWindow")
                }
                Muted { Layout.fillWidth: true; text: Tov.text("DefaultContextWindowHint") }
            }
        }

        // Session history.
        Card {
            ColumnLayout {
                width: parent.width
                spacing: 4
                TText { classes: ["heading"]; text: Tov.text("TOVSessionHistory") }
                TText { text: Tov.text("RetentionPeriod") }
                ComboBox {
                    objectName: "Retention"
                    Layout.fillWidth: true
                    model: general.model.retentionChoices
                    currentIndex: general.model.retentionIndex
                    onActivated: (index) => general.model.retentionIndex = index
                    Accessible.name: Tov.text("RetentionPeriod")
                    Accessible.description: displayText
                }
                Muted { Layout.fillWidth: true; text: Tov.text("RetentionExplanation") }
            }
        }

        // The save row; a long status wraps below the button.
        Flow {
            Layout.fillWidth: true
            spacing: 10
            Styled.Button {
                objectName: "Save"
                classes: ["primary"]
                text: Tov.text("Save")
                onClicked: general.model.apply()
            }
            StatusText {
                objectName: "Status"
                name: "Status"
                width: Math.min(implicitWidth, parent.width)
                height: Math.max(implicitHeight, 32)
                verticalAlignment: Text.AlignVCenter
                text: general.model.status
            }
        }

        // Host: the rounds it runs, stop or connect.
        Card {
            ColumnLayout {
                width: parent.width
                spacing: 8
                TText { classes: ["heading"]; text: Tov.text("Host") }
                Muted {
                    text: Tov.text("NoActiveRounds")
                    visible: general.model.rounds.count === 0
                }
                Muted {
                    text: Tov.text("HostStopWarning")
                    visible: general.model.rounds.count > 0
                }
                Column {
                    objectName: "Rounds"
                    Layout.fillWidth: true
                    visible: general.model.rounds.count > 0
                    Repeater {
                        model: general.model.rounds
                        delegate: TText {
                            id: round
                            required property hostRound item
                            width: parent ? parent.width : implicitWidth
                            text: round.item.label
                            elide: Text.ElideRight
                            ToolTip.visible: hover.hovered && round.item.project !== ""
                            ToolTip.text: round.item.project
                            HoverHandler { id: hover }
                        }
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    Styled.Button {
                        objectName: "StopHost"
                        text: Tov.text("StopHost")
                        visible: general.model.canStopHost
                        onClicked: general.model.stopHost()
                    }
                    // The stop button keeps 7 px to its right and 4 below.
                    Item { width: 7; height: 4; visible: general.model.canStopHost }
                    Styled.Button {
                        objectName: "ConnectToHost"
                        text: Tov.text("ConnectToHost")
                        visible: general.model.canConnectHost
                        onClicked: general.model.startHost()
                    }
                }
            }
        }

        // Updates; the portable edition has none.
        Card {
            visible: general.model.showUpdates
            ColumnLayout {
                width: parent.width
                spacing: 6
                TText { classes: ["heading"]; text: Tov.text("Updates") }
                Muted {
                    objectName: "UpdateStatus"
                    Layout.fillWidth: true
                    text: general.model.updateStatusText
                    Accessible.name: Tov.text("Updates")
                    Accessible.description: text
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Styled.Button {
                        objectName: "CheckForUpdates"
                        text: Tov.text("CheckForUpdates")
                        enabled: general.model.canCheckUpdates
                        onClicked: general.model.checkForUpdates()
                    }
                    Styled.Button {
                        objectName: "RestartToUpdate"
                        classes: ["primary"]
                        text: Tov.text("RestartToUpdate")
                        visible: general.model.showRestartToUpdate
                        onClicked: general.model.restartToUpdate()
                    }
                }
            }
        }

        // Storage.
        Card {
            ColumnLayout {
                width: parent.width
                spacing: 6
                TText { classes: ["heading"]; text: Tov.text("Storage") }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    // Read with the value it names.
                    TText { classes: ["muted"]; text: Tov.text("StorageTotal"); Accessible.ignored: true }
                    TText {
                        objectName: "StorageTotal"
                        Layout.fillWidth: true
                        font: Fonts.monoFont(12)
                        text: general.model.storageSummaryText
                        Accessible.name: Tov.text("StorageTotal")
                        Accessible.description: text
                    }
                }
                Muted {
                    objectName: "StorageBreakdown"
                    Layout.fillWidth: true
                    text: general.model.storageBreakdownText
                    visible: general.model.storageBreakdownText.length > 0
                    Accessible.name: Tov.text("Storage")
                    Accessible.description: text
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Styled.Button {
                        id: compact
                        objectName: "CompactStorage"
                        text: Tov.text("CompactStorage")
                        enabled: !general.model.isCompactingStorage
                        onClicked: general.model.compactStorage()
                    }
                    StatusText {
                        objectName: "StorageStatus"
                        name: "Storage status"
                        classes: ["muted"]
                        width: Math.min(implicitWidth, parent.width - compact.width - 8)
                        height: Math.max(implicitHeight, compact.height)
                        verticalAlignment: Text.AlignVCenter
                        text: general.model.storageStatus
                    }
                }
            }
        }

        // Diagnostics.
        Card {
            ColumnLayout {
                width: parent.width
                spacing: 6
                TText { classes: ["heading"]; text: Tov.text("Diagnostics") }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    ValueRow { label: Tov.text("VersionDesktop"); value: general.model.appVersion }
                    ValueRow { label: Tov.text("VersionHost"); value: general.model.hostVersion }
                    ValueRow { label: Tov.text("VersionAgent"); value: general.model.agentVersion }
                    ValueRow { label: Tov.text("LogsFolder"); value: general.model.logsDirectory; wrap: true }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Styled.Button {
                        objectName: "OpenLogsFolder"
                        text: Tov.text("OpenLogsFolder")
                        onClicked: general.model.openLogsFolder()
                    }
                    Styled.Button {
                        objectName: "CopyDiagnostics"
                        text: Tov.text("CopyDiagnostics")
                        onClicked: general.model.copyDiagnostics()
                    }
                    StatusText {
                        objectName: "DiagnosticsStatus"
                        name: "Diagnostics status"
                        classes: ["muted"]
                        height: Math.max(implicitHeight, 32)
                        verticalAlignment: Text.AlignVCenter
                        text: general.model.diagnosticsStatus
                    }
                }
            }
        }

        // Danger zone: three resets, each waiting for a confirmation.
        Card {
            objectName: "DangerZone"
            borderColor: general.dangerBorder
            visible: general.model.showResetActions
            ColumnLayout {
                width: parent.width
                spacing: 8
                TText { classes: ["heading"]; text: Tov.text("DangerZone") }
                Muted { Layout.fillWidth: true; text: Tov.text("DangerZoneHint") }
                Flow {
                    Layout.fillWidth: true
                    spacing: 7
                    Styled.Button {
                        objectName: "ResetSettings"
                        text: Tov.text("ResetSettings")
                        onClicked: general.model.requestSettingsReset()
                    }
                    Styled.Button {
                        objectName: "ResetHistory"
                        text: Tov.text("ResetHistory")
                        onClicked: general.model.requestHistoryReset()
                    }
                    Styled.Button {
                        objectName: "FullReset"
                        text: Tov.text("FullReset")
                        onClicked: general.model.requestFullReset()
                    }
                }
            }
        }

        // The waiting reset, in the danger zone's place.
        Card {
            objectName: "ResetConfirmation"
            borderColor: general.dangerBorder
            visible: general.model.showResetConfirmation
            ColumnLayout {
                width: parent.width
                spacing: 8
                TText { classes: ["heading"]; text: Tov.text("DangerZone") }
                StatusText {
                    objectName: "ResetConfirmationText"
                    name: Tov.text("DangerZone")
                    Layout.fillWidth: true
                    text: general.model.resetConfirmation
                }
                Row {
                    spacing: 8
                    Styled.Button {
                        objectName: "CancelReset"
                        text: Tov.text("Cancel")
                        onClicked: general.model.cancelReset()
                    }
                    Styled.Button {
                        objectName: "ConfirmReset"
                        classes: ["primary"]
                        text: Tov.text("DangerConfirm")
                        onClicked: general.model.confirmReset()
                    }
                }
            }
        }
    }
}
