pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.BoardViews

// The board tab: a header with the Board and Messages switch and Refresh; below it either the
// shared board (the composer of a new entry, the kind chips, the search with the archive
// switch, the entry cards) or the peer messages (the composer with its target, the message
// cards); the fault toast floats above both. Below 560 px the summary box, the message box
// and each entry's actions move to a line of their own. Only the Post and Send buttons post
// or send: Enter in a single-line box does nothing, and only the detail box takes a new line.
Rectangle {
    id: panel

    required property BoardTabViewModel model
    readonly property bool compact: BoardPanelLayout.compact(panel.width)
    // The width of the sections' content: at most 960, centred.
    readonly property real contentWidth: Math.max(0, Math.min(960, panel.width - 28))

    color: BrelkPalette.background

    // A button that runs a command of the tab, enabled while the command can run.
    component CommandButton: Styled.Button {
        id: commandButton
        property BoardUiCommand command: null
        property var parameter: undefined
        enabled: commandButton.command ? commandButton.command.canExecute : false
        onClicked: if (commandButton.command) commandButton.command.execute(commandButton.parameter)
    }

    // A kind chip: "All" passes the empty kind, the others their kind word.
    component KindChip: CommandButton {
        required property string kind
        required property bool chosen
        text: kind === "" ? Tov.text("BoardAllKinds") : kind
        classes: chosen ? ["quiet", "primary"] : ["quiet"]
        parameter: kind
    }

    // A single-line box: Enter neither posts nor sends.
    component LineBox: Styled.TextField {
        Keys.onReturnPressed: event => event.accepted = true
        Keys.onEnterPressed: event => event.accepted = true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The header.
        TBorder {
            objectName: "header"
            Layout.fillWidth: true
            background: BrelkPalette.surface
            borderColor: BrelkPalette.border
            borderBottom: 1
            paddingLeft: 14; paddingRight: 14; paddingTop: 8; paddingBottom: 8
            implicitHeight: headerGrid.implicitHeight + paddingTop + paddingBottom + borderBottom

            RowLayout {
                id: headerGrid
                width: parent.width
                spacing: 10
                Flow {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.preferredHeight: implicitHeight
                    spacing: 6
                    TText {
                        classes: ["heading"]
                        text: Tov.text("SharedBoard")
                        height: boardButton.height
                        rightPadding: 4
                        verticalAlignment: Text.AlignVCenter
                    }
                    CommandButton {
                        id: boardButton
                        objectName: "boardSectionButton"
                        text: Tov.text("BoardTab")
                        classes: panel.model.showBoard ? ["primary"] : []
                        command: panel.model.boardSectionCommand
                    }
                    CommandButton {
                        objectName: "messagesSectionButton"
                        text: Tov.text("MessagesTab")
                        classes: panel.model.showMessages ? ["primary"] : []
                        command: panel.model.messagesSectionCommand
                    }
                }
                CommandButton {
                    objectName: "headerRefresh"
                    text: Tov.text("Refresh")
                    classes: ["quiet"]
                    command: panel.model.refreshCommand
                }
            }
        }

        Item {
            id: sections
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The shared board.
            Flickable {
                id: boardSection
                objectName: "boardSection"
                anchors.fill: parent
                visible: panel.model.showBoard
                clip: true
                contentWidth: width
                contentHeight: boardColumn.implicitHeight + 24
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                Column {
                    id: boardColumn
                    x: (boardSection.width - width) / 2
                    y: 12
                    width: panel.contentWidth
                    spacing: 12

                    // The composer of a new entry.
                    TBorder {
                        objectName: "boardComposer"
                        classes: ["card"]
                        width: parent.width
                        implicitHeight: composerColumn.implicitHeight + paddingTop + paddingBottom + borderTop + borderBottom
                        Column {
                            id: composerColumn
                            width: parent.width
                            spacing: 8
                            GridLayout {
                                width: parent.width
                                columns: 3
                                columnSpacing: 8
                                rowSpacing: 0
                                Styled.ComboBox {
                                    objectName: "kindPicker"
                                    Layout.row: 0
                                    Layout.column: 0
                                    Layout.preferredWidth: 140
                                    model: panel.model.postKinds
                                    currentIndex: panel.model.draftKindIndex
                                    Accessible.name: Tov.text("BoardKind")
                                    Accessible.description: displayText
                                    onActivated: index => panel.model.draftKindIndex = index
                                }
                                LineBox {
                                    objectName: "summaryBox"
                                    Layout.row: panel.compact ? 1 : 0
                                    Layout.column: panel.compact ? 0 : 1
                                    Layout.columnSpan: panel.compact ? 3 : 1
                                    Layout.topMargin: panel.compact ? 6 : 0
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 0
                                    placeholderText: Tov.text("BoardSummaryPlaceholder")
                                    text: panel.model.draftSummary
                                    onTextEdited: panel.model.draftSummary = text
                                }
                                CommandButton {
                                    objectName: "postButton"
                                    Layout.row: 0
                                    Layout.column: 2
                                    text: Tov.text("BoardPost")
                                    classes: ["primary"]
                                    command: panel.model.postBoardCommand
                                }
                            }
                            Styled.ScrollView {
                                width: parent.width
                                height: Math.min(90, detailBox.implicitHeight)
                                Styled.TextArea {
                                    id: detailBox
                                    objectName: "detailBox"
                                    placeholderText: Tov.text("BoardDetailPlaceholder")
                                    wrapMode: TextEdit.Wrap
                                    textFormat: TextEdit.PlainText
                                    text: panel.model.draftDetail
                                    onTextChanged: if (panel.model.draftDetail !== text) panel.model.draftDetail = text
                                    Accessible.name: placeholderText
                                }
                            }
                        }
                    }

                    // The kind chips and the search.
                    Column {
                        objectName: "filterBlock"
                        width: parent.width
                        spacing: 6
                        Flow {
                            width: parent.width
                            spacing: 4
                            KindChip { kind: ""; chosen: panel.model.filterAll; command: panel.model.setFilterKindCommand }
                            KindChip { kind: "FACT"; chosen: panel.model.filterFact; command: panel.model.setFilterKindCommand }
                            KindChip { kind: "OBSERVED"; chosen: panel.model.filterObserved; command: panel.model.setFilterKindCommand }
                            KindChip { kind: "FAIL"; chosen: panel.model.filterFail; command: panel.model.setFilterKindCommand }
                            KindChip { kind: "CLAIM"; chosen: panel.model.filterClaim; command: panel.model.setFilterKindCommand }
                            KindChip { kind: "PATCH_SUMMARY"; chosen: panel.model.filterPatchSummary; command: panel.model.setFilterKindCommand }
                        }
                        RowLayout {
                            width: parent.width
                            spacing: 6
                            LineBox {
                                objectName: "searchBox"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                placeholderText: Tov.text("BoardSearchPlaceholder")
                                text: panel.model.searchPattern
                                onTextEdited: panel.model.searchPattern = text
                            }
                            CommandButton {
                                objectName: "archiveToggle"
                                text: Tov.text("BoardShowArchive")
                                classes: panel.model.includeArchive ? ["quiet", "primary"] : ["quiet"]
                                command: panel.model.toggleArchiveCommand
                            }
                            CommandButton {
                                objectName: "searchRefresh"
                                text: Tov.text("Refresh")
                                classes: ["quiet"]
                                command: panel.model.searchCommand
                            }
                        }
                    }

                    TText {
                        objectName: "boardEmpty"
                        width: parent.width
                        visible: !panel.model.hasEntries
                        classes: ["muted"]
                        text: Tov.text("BoardEmpty")
                        wrapMode: Text.Wrap
                    }

                    Column {
                        objectName: "entries"
                        width: parent.width
                        spacing: 6
                        Repeater {
                            model: panel.model.entries
                            delegate: BoardEntryTemplate {
                                width: panel.contentWidth
                                board: panel.model
                                compact: panel.compact
                            }
                        }
                    }
                }
            }

            // The peer messages.
            Flickable {
                id: messagesSection
                objectName: "messagesSection"
                anchors.fill: parent
                visible: panel.model.showMessages
                clip: true
                contentWidth: width
                contentHeight: messagesColumn.implicitHeight + 24
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                Column {
                    id: messagesColumn
                    x: (messagesSection.width - width) / 2
                    y: 12
                    width: panel.contentWidth
                    spacing: 12

                    TBorder {
                        objectName: "messageComposer"
                        classes: ["card"]
                        width: parent.width
                        implicitHeight: messageGrid.implicitHeight + paddingTop + paddingBottom + borderTop + borderBottom
                        GridLayout {
                            id: messageGrid
                            width: parent.width
                            columns: 3
                            columnSpacing: 8
                            rowSpacing: 0
                            Styled.ComboBox {
                                objectName: "targetPicker"
                                Layout.row: 0
                                Layout.column: 0
                                Layout.columnSpan: panel.compact ? 3 : 1
                                Layout.preferredWidth: panel.compact ? -1 : 190
                                Layout.fillWidth: panel.compact
                                model: panel.model.peerTargetLabels
                                currentIndex: panel.model.selectedTargetIndex
                                Accessible.name: displayText
                                onActivated: index => panel.model.selectedTargetIndex = index
                            }
                            LineBox {
                                objectName: "messageBox"
                                Layout.row: panel.compact ? 1 : 0
                                Layout.column: panel.compact ? 0 : 1
                                Layout.columnSpan: panel.compact ? 2 : 1
                                Layout.topMargin: panel.compact ? 6 : 0
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                placeholderText: Tov.text("MessagesSendPlaceholder")
                                text: panel.model.draftMessage
                                onTextEdited: panel.model.draftMessage = text
                            }
                            CommandButton {
                                objectName: "sendButton"
                                Layout.row: panel.compact ? 1 : 0
                                Layout.column: 2
                                Layout.topMargin: panel.compact ? 6 : 0
                                text: Tov.text("MessagesSend")
                                classes: ["primary"]
                                command: panel.model.sendMessageCommand
                            }
                        }
                    }

                    TText {
                        objectName: "messagesEmpty"
                        width: parent.width
                        visible: !panel.model.hasMessages
                        classes: ["muted"]
                        text: Tov.text("MessagesEmpty")
                        wrapMode: Text.Wrap
                    }

                    Column {
                        objectName: "messages"
                        width: parent.width
                        spacing: 6
                        Repeater {
                            model: panel.model.messages
                            delegate: PeerMessageTemplate {
                                width: panel.contentWidth
                            }
                        }
                    }
                }
            }

            NotificationToast {
                id: boardFaultToast
                objectName: "BoardFaultToast"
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
