pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Shapes
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.SessionViews

// The view of one agent session: earlier messages on demand, the feed of rounds with the usage
// chip over its corner, the jump to the end, and the composer (question link, notices, banners,
// the skill command list and the composer card with attachments, draft, pickers and send).
// The controller behind it handles the keys, pasting, picking files, the size classes and where
// the feed's viewport goes; everything else binds the session tab's view model.
FocusScope {
    id: panel

    property SessionTabViewModel viewModel: null
    readonly property alias controller: ctl
    // The adaptive classes the panel carries now: compact, ultraCompact, short, veryShort,
    // feedTooShort.
    readonly property var classes: ctl.sizeClasses
    readonly property bool compact: ctl.compact
    // The picker members of the view model.
    readonly property SessionTabViewModel tab: panel.viewModel
    readonly property bool hasUsage: panel.viewModel !== null && panel.viewModel.hasUsage
    readonly property SlashCommandList slashList: panel.viewModel ? panel.viewModel.slashCommands as SlashCommandList : null
    readonly property bool loaded: panel.completed
    property bool completed: false

    implicitWidth: 640
    implicitHeight: 480
    objectName: "SessionPanel"

    // ---- Handlers the markup cannot bind ------------------------------------------------------

    function focusDraft() { ctl.focusDraft(input) }
    function showUsage() { usageHost.popup.open() }
    function hideUsage() { usageHost.popup.close() }
    function feedOffset(): real { return feed.contentY - feed.originY + feed.topMargin }
    function feedMaxOffset(): real {
        return Math.max(0, feed.contentHeight + feed.topMargin + feed.bottomMargin - feed.height)
    }
    function adoptReaderPosition() { ctl.adoptReaderPosition(panel.feedOffset(), panel.feedMaxOffset()) }
    function reportScroll() {
        ctl.scrolled(panel.feedOffset(), panel.feedMaxOffset(), feed.contentHeight, feed.height)
    }
    function scrollFeedBy(delta: real) {
        const top = feed.originY - feed.topMargin
        const bottom = top + panel.feedMaxOffset()
        feed.contentY = Math.max(top, Math.min(bottom, feed.contentY + delta))
    }

    // The session whose draft the box shows. The panel is handed from one session to the next
    // when tabs are switched: until the box shows the next session's own draft, nothing in it
    // is written to that session.
    property SessionTabViewModel draftOwner: null
    // The box is handing its text to the session: the draft that comes back is the box's own.
    property bool handingDraft: false
    function showDraft() {
        panel.draftOwner = null
        const draft = panel.viewModel ? panel.viewModel.draft : ""
        if (input.text !== draft) input.text = draft
        panel.draftOwner = panel.viewModel
    }

    Connections {
        target: panel.viewModel
        function onDraftChanged() {
            if (!panel.handingDraft && panel.draftOwner === panel.viewModel && input.text !== panel.viewModel.draft) panel.showDraft()
        }
        // Items that left the feed go at the next turn of the event loop: the list lets go of
        // their views now, not at its next frame, so that no view is left with a deleted item.
        function onFeedItemsReleased() { feed.forceLayout() }
    }

    Component.onCompleted: {
        panel.completed = true
        panel.showDraft()
        ctl.bind(panel.viewModel, input)
        ctl.focusDraft(input)
    }
    Component.onDestruction: {
        usageHost.popup.close()
        ctl.bind(null, null)
    }
    onViewModelChanged: {
        usageHost.popup.close()
        if (!panel.completed) return
        panel.showDraft()
        ctl.bind(panel.viewModel, input)
    }

    Keys.onEscapePressed: (event) => {
        const escape = panel.viewModel ? panel.viewModel.escape as UiCommand : null
        if (escape && escape.canExecute) escape.execute()
        event.accepted = true
    }

    SessionPanelController {
        id: ctl
        panelWidth: panel.width
        panelHeight: panel.height
        feedHostHeight: feedHost.height

        onScrollToEnd: {
            feed.forceLayout()
            feed.positionViewAtEnd()
        }
        onRevealIndex: (index) => {
            feed.forceLayout()
            feed.positionViewAtIndex(index, ListView.Contain)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The band follows the feed alone: bound to the button's own (effective) visibility it
        // would stay hidden once hidden, as a hidden parent keeps its child from turning visible.
        Item {
            id: loadEarlierBand
            Layout.fillWidth: true
            visible: panel.viewModel ? panel.viewModel.hasPrevious : false
            implicitHeight: loadEarlierBand.visible ? loadEarlier.implicitHeight + 14 : 0

            Styled.Button {
                id: loadEarlier
                objectName: "LoadEarlier"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 14
                classes: ["quiet"]
                text: Tov.text("LoadEarlier")
                onClicked: (panel.viewModel.previous as UiCommand).execute()
            }
        }

        Item {
            id: feedHost
            objectName: "FeedHost"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            ListView {
                id: feed
                objectName: "Feed"
                anchors.fill: parent
                // Room for the usage chip above the feed: the band stays clear also while the
                // feed is scrolled, so the chip never covers the time and copy button of the top
                // card.
                anchors.topMargin: 10 + (panel.hasUsage ? (ctl.compact ? 34 : 38) : 0)
                anchors.rightMargin: 2
                anchors.bottomMargin: 2
                clip: true
                model: panel.viewModel ? panel.viewModel.displayRows : null
                boundsBehavior: Flickable.StopAtBounds
                cacheBuffer: 1200
                keyNavigationEnabled: false
                activeFocusOnTab: true
                Accessible.role: Accessible.List
                Accessible.name: Tov.text("Session")

                delegate: FeedItem {
                    width: feed.width - 14
                    viewModel: panel.viewModel
                    controller: ctl
                }

                ScrollBar.vertical: Styled.ScrollBar {
                    id: feedScrollBar
                    onPressedChanged: feedScrollBar.pressed ? ctl.scrollBarPressed()
                                                            : ctl.scrollBarReleased(panel.feedOffset(), panel.feedMaxOffset())
                }

                onContentYChanged: panel.reportScroll()
                onContentHeightChanged: panel.reportScroll()
                onHeightChanged: panel.reportScroll()
                onMovementEnded: panel.adoptReaderPosition()

                // The wheel scrolls by a fixed step, so the reader's place is known at once.
                WheelHandler {
                    // A flag sum: the two devices are distinct bits.
                    acceptedDevices: PointerDevice.Mouse + PointerDevice.TouchPad
                    onWheel: (event) => {
                        const delta = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 48
                        panel.scrollFeedBy(-delta)
                        panel.adoptReaderPosition()
                    }
                }

                Keys.onPressed: (event) => {
                    const page = feed.height * 0.9
                    if (event.key === Qt.Key_PageUp) panel.scrollFeedBy(-page)
                    else if (event.key === Qt.Key_PageDown) panel.scrollFeedBy(page)
                    else if (event.key === Qt.Key_Up) panel.scrollFeedBy(-40)
                    else if (event.key === Qt.Key_Down) panel.scrollFeedBy(40)
                    else if (event.key === Qt.Key_Home) panel.scrollFeedBy(-feed.contentHeight)
                    else if (event.key === Qt.Key_End) panel.scrollFeedBy(feed.contentHeight)
                    else return
                    event.accepted = true
                }
                Keys.onReleased: (event) => {
                    if ([Qt.Key_PageUp, Qt.Key_PageDown, Qt.Key_End, Qt.Key_Home, Qt.Key_Up, Qt.Key_Down].includes(event.key))
                        panel.adoptReaderPosition()
                }
            }

            TText {
                objectName: "EmptyFeedHint"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 24)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                classes: ["muted"]
                visible: panel.viewModel ? panel.viewModel.isFeedEmpty : false
                text: Tov.text("AskAQuestionOrDescribeA")
            }

            UsageBadge {
                id: usageHost
                z: 1
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: 14
                anchors.topMargin: 14
                viewModel: panel.viewModel
                compact: ctl.compact
                feedTooShort: ctl.feedTooShort
                onPointerEntered: panel.showUsage()
                onPointerExited: panel.hideUsage()
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: jumpToEnd.implicitHeight
            visible: panel.viewModel ? panel.viewModel.showJumpToEnd : false

            IconButton {
                id: jumpToEnd
                objectName: "JumpToEndButton"
                anchors.horizontalCenter: parent.horizontalCenter
                geometry: "M7,1 H9 V10 L13,6 L14.5,7.5 L8,14 L1.5,7.5 L3,6 L7,10 Z M2,15 H14 V17 H2 Z"
                gridSize: 17
                iconSize: 16
                tip: Tov.text("JumpToEndOfConversation")
                Accessible.name: Tov.text("JumpToEndOfConversation")
                onClicked: (panel.viewModel.jumpToEnd as UiCommand).execute()
            }
        }

        ColumnLayout {
            id: composerHost
            objectName: "ComposerHost"
            Layout.fillWidth: true
            Layout.leftMargin: ctl.compact ? 6 : 10
            Layout.topMargin: ctl.compact ? 4 : 6
            Layout.rightMargin: ctl.compact ? 6 : 10
            Layout.bottomMargin: ctl.compact ? 6 : 10
            spacing: 5

            Styled.Button {
                objectName: "GoToQuestion"
                classes: ["quiet"]
                visible: panel.viewModel ? panel.viewModel.hasQuestion : false
                text: Tov.text("GoToQuestion")
                onClicked: (panel.viewModel.jumpToQuestion as UiCommand).execute()
            }
            TText {
                objectName: "PendingModelChange"
                Layout.fillWidth: true
                classes: ["asking"]
                visible: panel.tab !== null && panel.tab.hasPendingModel
                text: Tov.text("PendingModelChange")
                wrapMode: Text.Wrap
            }
            TBorder {
                objectName: "StartHostBanner"
                Layout.fillWidth: true
                classes: ["banner", "warn"]
                visible: panel.viewModel ? panel.viewModel.offerStart : false

                RowLayout {
                    width: parent.width
                    spacing: 8
                    TText {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: panel.viewModel ? panel.viewModel.connectionStatus : ""
                        Accessible.name: Tov.text("StartHost")
                        Accessible.description: text
                    }
                    Styled.Button {
                        objectName: "StartHost"
                        classes: ["quiet"]
                        text: Tov.text("StartHost")
                        onClicked: (panel.viewModel.startHost as UiCommand).execute()
                    }
                }
            }
            TBorder {
                objectName: "FailureBanner"
                Layout.fillWidth: true
                classes: ["banner", "failure"]
                visible: panel.viewModel ? panel.viewModel.showFault : false

                TText {
                    width: parent.width
                    classes: ["error"]
                    wrapMode: Text.Wrap
                    text: panel.viewModel ? panel.viewModel.fault : ""
                    Accessible.name: text
                }
            }
            TText {
                objectName: "ModelHint"
                Layout.fillWidth: true
                Layout.margins: 3
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                classes: ["muted"]
                wrapMode: Text.Wrap
                visible: panel.viewModel ? panel.viewModel.showModelHint : false
                text: panel.viewModel ? panel.viewModel.fault : ""
            }

            Rectangle {
                objectName: "CommandListFrame"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(commandList.contentHeight + 4,
                                                 ctl.veryShort ? 68 : ctl.isShort ? 104 : 190)
                visible: panel.slashList ? panel.slashList.isOpen : false
                color: BrelkPalette.surface
                border.color: BrelkPalette.border
                border.width: 1
                radius: 4

                ListView {
                    id: commandList
                    objectName: "CommandList"
                    anchors.fill: parent
                    anchors.margins: 2
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: panel.slashList ? panel.slashList.items : []
                    currentIndex: panel.slashList !== null ? panel.slashList.selectedIndex : -1
                    onCurrentIndexChanged: if (commandList.currentIndex >= 0) commandList.positionViewAtIndex(commandList.currentIndex, ListView.Contain)
                    Accessible.role: Accessible.List
                    Accessible.name: Tov.text("SlashCommandList")

                    delegate: SlashCommandRow {
                        required property var modelData
                        required property int index
                        width: commandList.width
                        command: modelData
                        selected: index === commandList.currentIndex
                        onPicked: {
                            panel.slashList.selected = modelData
                            ctl.completeCommand(modelData, input)
                        }
                    }
                }
            }

            Rectangle {
                id: composer
                objectName: "ComposerCard"
                Layout.fillWidth: true
                implicitHeight: composerColumn.implicitHeight + (ctl.compact ? 8 : 10) + 2
                radius: ctl.compact ? 10 : 12
                color: BrelkPalette.surfaceRaised
                border.width: 1
                border.color: input.activeFocus ? BrelkPalette.fieldBorder : BrelkPalette.border

                ColumnLayout {
                    id: composerColumn
                    x: (ctl.compact ? 6 : 8) + 1
                    y: (ctl.compact ? 4 : 5) + 1
                    width: composer.width - 2 * x
                    spacing: 3

                    Flickable {
                        objectName: "AttachmentStrip"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(85, attachmentColumn.implicitHeight)
                        visible: attachmentRepeater.count > 0
                        contentHeight: attachmentColumn.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds

                        Column {
                            id: attachmentColumn
                            width: parent.width

                            Repeater {
                                id: attachmentRepeater
                                model: panel.viewModel ? panel.viewModel.attachments : null
                                delegate: AttachmentChip {
                                    required property var item
                                    width: attachmentColumn.width
                                    attachment: item
                                    onRemoveRequested: (index) => ctl.removeFile(index)
                                }
                            }
                        }
                    }

                    Styled.ScrollView {
                        id: inputScroller
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.max(ctl.isShort ? 28 : ctl.compact ? 32 : 38,
                                                         Math.min(ctl.isShort ? 68 : 120, input.implicitHeight))

                        Styled.TextArea {
                            id: input
                            objectName: "Input"
                            placeholderText: Tov.text("DescribeTheTask")
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: ctl.compact ? 13 : 14
                            // A long draft is laid out again at every key, line by line in one
                            // paragraph: past a few lines it is set without the font's shaping
                            // (kerning, ligatures), which costs many times the rest of a key.
                            font.preferShaping: input.length < 2000
                            topPadding: 4
                            bottomPadding: 4
                            leftPadding: 2
                            rightPadding: 2
                            background: Item {}
                            focus: true
                            Accessible.name: Tov.text("DescribeTheTask")
                            Accessible.description: Tov.text("ComposerKeys")

                            HoverHandler { id: inputHover }

                            // The keys tip sits inside the empty field, at its right end past the
                            // placeholder (wrapped when the room is short), so it covers neither the
                            // feed's last line nor a banner above the composer; a field too narrow
                            // even for that gets it below.
                            Styled.ToolTip {
                                id: keysTip
                                objectName: "ComposerKeysTip"
                                readonly property real room: input.width - input.leftPadding - input.rightPadding
                                                             - placeholderWidth.advanceWidth - 16
                                readonly property bool beside: keysTip.room >= 160
                                visible: inputHover.hovered && input.length === 0
                                delay: 800
                                text: Tov.text("ComposerKeys")
                                width: keysTip.beside ? Math.min(keysTip.implicitWidth, keysTip.room) : keysTip.implicitWidth
                                x: keysTip.beside ? input.width - input.rightPadding - keysTip.width
                                                  : (input.width - keysTip.width) / 2
                                y: keysTip.beside ? (input.height - keysTip.height) / 2 : input.height + 4

                                TextMetrics {
                                    id: placeholderWidth
                                    font: input.font
                                    text: input.placeholderText
                                }
                            }

                            // A key costs what the draft's text is read and handed over: once, and the
                            // session compares it.
                            onTextChanged: {
                                if (!panel.viewModel || panel.draftOwner !== panel.viewModel)
                                    return
                                panel.handingDraft = true
                                panel.viewModel.draft = input.text
                                panel.handingDraft = false
                            }
                            onSelectionStartChanged: if (panel.viewModel && panel.draftOwner === panel.viewModel) panel.viewModel.setDraftSelection(input.selectionStart, input.selectionEnd)
                            onSelectionEndChanged: if (panel.viewModel && panel.draftOwner === panel.viewModel) panel.viewModel.setDraftSelection(input.selectionStart, input.selectionEnd)
                            // Keys that only put text in can come faster than a long draft is laid
                            // out again: the ones that wait are put in together, with one layout for
                            // all of them, at the next turn of the event loop; any other key puts
                            // them in first, so the order stays the order typed.
                            property string pendingKeys: ""
                            function putPendingKeys() {
                                if (input.pendingKeys === "")
                                    return
                                const text = input.pendingKeys
                                input.pendingKeys = ""
                                if (input.selectionStart !== input.selectionEnd)
                                    input.remove(input.selectionStart, input.selectionEnd)
                                input.insert(input.cursorPosition, text)
                            }
                            Keys.onPressed: (event) => {
                                const plain = (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) === 0
                                if (plain && event.text.length > 0 && event.text.charCodeAt(0) >= 32 && event.text !== "\u007f") {
                                    input.pendingKeys += event.text
                                    Qt.callLater(input.putPendingKeys)
                                    event.accepted = true
                                    return
                                }
                                input.putPendingKeys()
                                event.accepted = ctl.inputKey(event.key, event.modifiers, input)
                            }
                        }
                    }

                    GridLayout {
                        id: composerBar
                        objectName: "ComposerBar"
                        Layout.fillWidth: true
                        columns: 4
                        columnSpacing: 4
                        rowSpacing: ctl.ultraCompact ? 4 : 0

                        IconButton {
                            id: attachButton
                            objectName: "AttachButton"
                            Layout.row: ctl.ultraCompact ? 1 : 0
                            Layout.column: 0
                            leftPadding: ctl.compact ? 4 : 6
                            rightPadding: ctl.compact ? 4 : 6
                            topPadding: ctl.compact ? 2 : 3
                            bottomPadding: ctl.compact ? 2 : 3
                            geometry: "M16.5,6 V17.5 C16.5,19.71 14.71,21.5 12.5,21.5 S8.5,19.71 8.5,17.5 V5 C8.5,3.62 9.62,2.5 11,2.5 S13.5,3.62 13.5,5 V15.5 C13.5,16.05 13.05,16.5 12.5,16.5 S11.5,16.05 11.5,15.5 V6 H10 V15.5 C10,16.88 11.12,18 12.5,18 S15,16.88 15,15.5 V5 C15,2.79 13.21,1 11,1 S7,2.79 7,5 V17.5 C7,20.54 9.46,23 12.5,23 S18,20.54 18,17.5 V6 Z"
                            iconSize: ctl.compact ? 15 : 18
                            tip: Tov.text("AttachmentLimitsTip")
                            Accessible.name: Tov.text("AttachFiles")
                            onClicked: if (panel.viewModel) fileDialog.open()
                        }
                        Styled.Button {
                            id: slashButton
                            objectName: "SlashButton"
                            Layout.row: ctl.ultraCompact ? 1 : 0
                            Layout.column: 1
                            Layout.minimumWidth: ctl.compact ? 26 : 30
                            classes: ["quiet"]
                            leftPadding: ctl.compact ? 4 : 6
                            rightPadding: ctl.compact ? 4 : 6
                            topPadding: ctl.compact ? 1 : 2
                            bottomPadding: ctl.compact ? 1 : 2
                            font.pixelSize: ctl.compact ? 12 : 14
                            text: "/"
                            Accessible.name: Tov.text("SlashCommandList")
                            ToolTip.visible: slashButton.hovered
                            ToolTip.text: Tov.text("SlashCommandList")
                            ToolTip.delay: 600
                            onClicked: ctl.browseCommands(input)
                        }
                        Styled.Button {
                            objectName: "ConnectProviderButton"
                            Layout.row: 0
                            Layout.column: ctl.ultraCompact ? 0 : 2
                            Layout.columnSpan: ctl.ultraCompact ? 4 : 1
                            visible: panel.tab !== null && panel.tab.needsProvider
                            text: Tov.text("ConnectAProvider")
                            onClicked: (panel.viewModel.providersPage as UiCommand).execute()
                        }
                        // One row of pickers; in the narrowest panel the model has a row of its
                        // own, so that its name and provider are read whole.
                        GridLayout {
                            id: pickerStrip
                            objectName: "PickerStrip"
                            Layout.row: 0
                            Layout.column: ctl.ultraCompact ? 0 : 2
                            Layout.columnSpan: ctl.ultraCompact ? 4 : 1
                            Layout.fillWidth: true
                            visible: panel.tab !== null && !panel.tab.needsProvider
                            columns: ctl.ultraCompact ? 4 : 5
                            columnSpacing: 5
                            rowSpacing: 4

                            SessionModelPicker {
                                id: modelPicker
                                Layout.columnSpan: ctl.ultraCompact ? 4 : 1
                                Layout.fillWidth: ctl.compact
                                Layout.maximumWidth: ctl.compact ? 100000 : 260
                                Layout.minimumWidth: 60
                                viewModel: panel.viewModel
                                compact: ctl.compact
                                font: Fonts.interfaceFont(ctl.compact ? 12 : 13)
                            }
                            Styled.ComboBox {
                                id: effortPicker
                                objectName: "EffortPicker"
                                Layout.maximumWidth: ctl.compact ? 116 : 200
                                classes: ["composerPicker", "effortPicker"]
                                visible: panel.tab !== null && panel.tab.hasEffort
                                model: panel.tab ? (panel.tab.effortItems ?? []).map(row => String(row.label)) : []
                                // The current effort is marked in the list.
                                currentIndex: panel.tab ? (panel.tab.effortItems ?? []).findIndex(row => String(row.label) === panel.tab.effortLabel) : -1
                                displayText: panel.tab !== null ? panel.tab.effortLabel : ""
                                font: Fonts.interfaceFont(ctl.compact ? 12 : 14)
                                Accessible.name: Tov.text("ReasoningEffort")
                                // Not over the open list: the tip stands where its top choices are.
                                ToolTip.visible: effortPicker.hovered && !effortPicker.popup.visible
                                ToolTip.text: Tov.text("ReasoningEffort")
                                ToolTip.delay: 600
                                onActivated: (index) => {
                                    const items = panel.tab.effortItems
                                    if (items && index >= 0 && index < items.length) ctl.chooseOption(items[index])
                                }
                            }
                            Styled.Button {
                                id: permissionPicker
                                objectName: "PermissionPicker"
                                classes: ["modelPicker"]
                                readonly property bool allowed: panel.tab !== null && panel.tab.hasState && panel.tab.state.allowAlways
                                enabled: panel.tab !== null && panel.tab.canSetPermissionMode
                                leftPadding: ctl.compact ? 6 : 10
                                rightPadding: ctl.compact ? 6 : 10
                                topPadding: ctl.compact ? 1 : 2
                                bottomPadding: ctl.compact ? 1 : 2
                                text: panel.tab !== null
                                      ? panel.tab.permissionModeShortLabel
                                      : Tov.text(permissionPicker.allowed ? "PermissionAlwaysAllow" : "PermissionAsk")
                                readonly property string longLabel: panel.tab !== null
                                      ? panel.tab.permissionModeLabel
                                      : Tov.text(permissionPicker.allowed ? "CommandsAlwaysAllowed" : "CommandsAsk")
                                Accessible.name: permissionPicker.longLabel
                                ToolTip.visible: permissionPicker.hovered && !permissionMenu.visible
                                ToolTip.text: permissionPicker.longLabel
                                ToolTip.delay: 600
                                onClicked: permissionMenu.open()

                                contentItem: Row {
                                    spacing: 6
                                    PathIconPainter {
                                        objectName: "PermissionIcon"
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 14
                                        height: 14
                                        icon: permissionPicker.allowed ? "CheckIcon" : "QuestionIcon"
                                        color: BrelkPalette.text
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: !ctl.compact
                                        text: permissionPicker.text
                                        textFormat: Text.PlainText
                                        font: Fonts.interfaceFont(13)
                                        color: BrelkPalette.text
                                    }
                                }

                                Styled.Menu {
                                    id: permissionMenu
                                    y: -permissionMenu.height - 4
                                    Styled.MenuItem {
                                        text: Tov.text("PermissionAsk")
                                        icon.width: 14
                                        icon.height: 14
                                        onTriggered: ctl.setPermissionMode(false)
                                    }
                                    Styled.MenuItem {
                                        text: Tov.text("PermissionAlwaysAllow")
                                        icon.width: 14
                                        icon.height: 14
                                        onTriggered: ctl.setPermissionMode(true)
                                    }
                                }
                            }
                            Styled.ComboBox {
                                id: hookPicker
                                objectName: "HookPicker"
                                Layout.maximumWidth: 160
                                classes: ["composerPicker"]
                                visible: panel.tab !== null && panel.tab.showHookPicker
                                model: panel.tab ? (panel.tab.hookOptions ?? []).map(option => String(option.label)) : []
                                currentIndex: -1
                                displayText: panel.tab !== null ? panel.tab.hookPickerLabel : ""
                                Accessible.name: Tov.text("HookPickerLabel")
                                ToolTip.visible: hookPicker.hovered && !hookPicker.popup.visible && panel.tab !== null && panel.tab.hookPickerTip !== ""
                                ToolTip.text: panel.tab !== null ? panel.tab.hookPickerTip : ""
                                onActivated: (index) => {
                                    const options = panel.tab.hookOptions
                                    hookPicker.currentIndex = -1
                                    if (options && index >= 0 && index < options.length) ctl.chooseHook(options[index])
                                }
                            }
                            Item { Layout.fillWidth: !ctl.compact }
                        }
                        Styled.Button {
                            id: sendButton
                            objectName: "SendButton"
                            Layout.row: ctl.ultraCompact ? 1 : 0
                            Layout.column: 3
                            Layout.preferredWidth: ctl.compact ? 28 : 32
                            Layout.preferredHeight: ctl.compact ? 28 : 32
                            classes: panel.viewModel && panel.viewModel.primarySend ? ["primary"] : []
                            padding: 0
                            text: "↑"
                            enabled: panel.viewModel !== null
                            Accessible.name: Tov.text("Send")
                            ToolTip.visible: sendButton.hovered
                            ToolTip.text: Tov.text("SendEnter")
                            ToolTip.delay: 600
                            onClicked: if (panel.viewModel.submit.canExecute) panel.viewModel.submit.execute()

                            background: Rectangle {
                                objectName: "SendFace"
                                radius: width / 2
                                color: sendButton.look.style.hasBackground ? sendButton.look.style.background : BrelkPalette.hover
                                border.color: sendButton.look.style.borderBrush
                                border.width: 1
                            }
                        }
                    }
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        title: Tov.text("MessageAttachments")
        fileMode: FileDialog.OpenFiles
        currentFolder: panel.viewModel ? panel.viewModel.projectFolder : ""
        nameFilters: [Tov.text("ImagesAudioAndPDF") + " (*.png *.jpg *.jpeg *.wav *.mp3 *.pdf)"]
        onAccepted: ctl.attachChosen(fileDialog)
    }
}
