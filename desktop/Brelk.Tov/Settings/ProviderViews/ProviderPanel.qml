pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Navigation
import Brelk.Theme
import Brelk.ProviderViews

// The providers section of the settings: the connections card and the wizard card side by side,
// or one above the other below 580 (the connections card at most 148 high, its tiles flowing in
// rows, "+ Add connection" beside its heading). The wizard shows one step at a time, as the model
// decides: the catalogue, the access form or one connection's models. The panel keeps no state
// of the wizard: each handler reads the model and calls one of its operations.
Item {
    id: panel

    required property ProviderSettingsViewModel providers
    // The page a connection signed in with a ChatGPT plan shows its quota on.
    property url planUsageAddress: "https://chatgpt.com/codex/settings/usage"

    readonly property bool stacked: layoutMode.stacked
    // The model the quota line last refreshed; none while the line is hidden.
    property ProviderSettingsViewModel refreshedFor: null

    implicitWidth: 720
    implicitHeight: 560

    ProviderPanelLayout {
        id: layoutMode
        width: panel.width
    }

    // Handlers ------------------------------------------------------------------------------

    function catalog(): void { panel.providers.navigate("") }
    function openConnection(id: string): void { panel.providers.navigate(id) }
    function pick(kind: providerKindItem): void { panel.providers.pick(kind) }
    function quick(kind: providerKindItem): void { panel.providers.quick(kind) }
    function ownKey(): void { if (panel.providers.form) panel.providers.form.ownKey() }
    function verify(): void { panel.providers.verify() }
    function saveUnchecked(): void { panel.providers.saveUnchecked() }
    function back(): void { panel.providers.back() }
    // During a browser sign-in "Cancel" leaves the access step; otherwise it stops the check.
    function cancel(): void {
        if (panel.providers.form && panel.providers.form.login) panel.providers.back()
        else panel.providers.cancel()
    }
    function edit(): void { panel.providers.edit() }
    function confirmDrop(): void { panel.providers.confirm = true }
    function keep(): void { panel.providers.confirm = false }
    function drop(): void { panel.providers.disconnect() }
    function refresh(): void { panel.providers.refresh() }
    function addModel(): void { panel.providers.add() }
    // The row's box keeps the host's state; it changes when the new state arrives.
    function mark(item: modelItem): void { panel.providers.markModel(item) }
    function makeDefault(item: modelItem): void { panel.providers.makeDefaultModel(item) }
    function removeModel(item: modelItem): void { panel.providers.removeModel(item) }
    function saveContext(item: modelItem, text: string): void { panel.providers.context(item, text.trim()) }

    // The quota line refreshes the connection's quota each time it comes into view: after
    // another step, the section or the tab was shown, or with another model. While it stays
    // shown nothing more is sent, also when another connection with a quota opens from this one.
    function updateQuotaVisibility(): void {
        const model = panel.providers
        const target = quotaDetails.watching && quotaDetails.visible && model !== null
                       && model.showQuota && model.showModels ? model : null
        if (target === panel.refreshedFor) return
        panel.refreshedFor = target
        if (target !== null) target.refresh()
    }

    onProvidersChanged: panel.updateQuotaVisibility()

    Connections {
        target: panel.providers
        function onShowQuotaChanged() { panel.updateQuotaVisibility() }
        function onShowModelsChanged() { panel.updateQuotaVisibility() }
    }

    // Layout -------------------------------------------------------------------------------

    GridLayout {
        id: providerLayout
        objectName: "ProviderLayout"
        anchors.fill: parent
        columns: 2
        columnSpacing: panel.stacked ? 0 : 12
        rowSpacing: panel.stacked ? 10 : 0

        TBorder {
            id: connectionsCard
            objectName: "ConnectionsCard"
            classes: ["card"]
            Layout.row: 0
            Layout.column: 0
            Layout.fillWidth: panel.stacked
            Layout.fillHeight: !panel.stacked
            Layout.minimumWidth: panel.stacked ? 0 : 170
            // Wide, as wide as its widest part: a tile, the heading or the add button.
            Layout.preferredWidth: panel.stacked ? -1
                : Math.max(connectionsList.widest, connectionsHeading.implicitWidth, addConnectionButton.implicitWidth)
                  + connectionsCard.paddingLeft + connectionsCard.paddingRight
                  + connectionsCard.borderLeft + connectionsCard.borderRight
            Layout.maximumHeight: panel.stacked ? 148 : Infinity
            Layout.preferredHeight: panel.stacked
                ? connectionsContent.implicitHeight + connectionsCard.paddingTop + connectionsCard.paddingBottom
                  + connectionsCard.borderTop + connectionsCard.borderBottom
                : -1
            Accessible.role: Accessible.Grouping
            Accessible.name: Tov.text("Connections")

            GridLayout {
                id: connectionsContent
                width: parent.width
                height: parent.height
                columns: 2
                columnSpacing: 8
                rowSpacing: 8

                TText {
                    id: connectionsHeading
                    classes: ["heading"]
                    text: Tov.text("Connections")
                    Layout.row: 0
                    Layout.column: 0
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                }
                Styled.ScrollView {
                    id: connectionsScroll
                    objectName: "ConnectionsScroll"
                    Layout.row: 1
                    Layout.column: 0
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                    Layout.preferredHeight: connectionsStack.implicitHeight
                    Layout.preferredWidth: connectionsStack.implicitWidth
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    clip: true

                    Column {
                        id: connectionsStack
                        width: connectionsScroll.availableWidth
                        spacing: 0

                        TText {
                            classes: ["muted"]
                            text: Tov.text("NoConnectionsYet")
                            visible: panel.providers.connections.length === 0
                        }
                        // The connections: one tile a line, or flowing in rows while stacked.
                        Flow {
                            id: connectionsList
                            objectName: "ConnectionsList"
                            width: connectionsStack.width
                            // The natural width of the widest tile.
                            property real widest: 0

                            // `leaving` is a tile on its way out.
                            function measure(leaving: Item): void {
                                var widest = 0
                                for (var i = 0; i < tiles.count; ++i) {
                                    var tile = tiles.itemAt(i)
                                    if (tile && tile !== leaving) widest = Math.max(widest, tile.implicitWidth)
                                }
                                connectionsList.widest = widest
                            }

                            spacing: panel.stacked ? 4 : 0
                            Accessible.role: Accessible.List
                            Accessible.name: Tov.text("Connections")

                            Repeater {
                                id: tiles
                                model: panel.providers.connections
                                onItemAdded: connectionsList.measure(null)
                                onItemRemoved: (index, item) => connectionsList.measure(item)
                                delegate: ProviderConnectionTile {
                                    stacked: panel.stacked
                                    width: panel.stacked ? Math.min(implicitWidth, connectionsList.width)
                                                         : connectionsList.width
                                    onImplicitWidthChanged: connectionsList.measure(null)
                                    onOpen: id => panel.openConnection(id)
                                }
                            }
                        }
                    }
                }
                Styled.Button {
                    id: addConnectionButton
                    objectName: "AddConnectionButton"
                    text: Tov.text("AddConnection")
                    Layout.row: panel.stacked ? 0 : 2
                    Layout.column: panel.stacked ? 1 : 0
                    Layout.columnSpan: panel.stacked ? 1 : 2
                    Layout.fillWidth: !panel.stacked
                    Layout.alignment: panel.stacked ? Qt.AlignRight + Qt.AlignVCenter : Qt.AlignVCenter
                    leftPadding: panel.stacked ? 8 : 6
                    rightPadding: panel.stacked ? 8 : 6
                    topPadding: panel.stacked ? 3 : 4
                    bottomPadding: panel.stacked ? 3 : 4
                    onClicked: panel.catalog()
                }
            }
        }

        TBorder {
            id: providerDetailCard
            objectName: "ProviderDetailCard"
            classes: ["card"]
            Layout.row: panel.stacked ? 1 : 0
            Layout.column: panel.stacked ? 0 : 1
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0

            ColumnLayout {
                width: parent.width
                height: parent.height
                spacing: 8

                // The step header: one column per 112 units, 1 to 3.
                GridLayout {
                    id: stepHeader
                    objectName: "StepHeader"
                    columns: layoutMode.stepColumns(stepHeader.width)
                    columnSpacing: 0
                    rowSpacing: 0
                    Layout.fillWidth: true

                    component Step: TText {
                        required property bool current
                        classes: current ? ["section", "running"] : ["section"]
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.minimumWidth: 0
                    }
                    Step { objectName: "ProviderStep"; text: panel.providers.stepLabel; current: panel.providers.showCatalog }
                    Step { objectName: "AccessStep"; text: panel.providers.accessStep; current: panel.providers.showAccess }
                    Step { objectName: "ModelsStep"; text: panel.providers.modelsStep; current: panel.providers.showModels }
                }

                // Step 1: the catalogue, with what was found on this computer on top.
                Styled.ScrollView {
                    id: catalogScroll
                    objectName: "CatalogArea"
                    readonly property bool narrow: layoutMode.narrow(catalogScroll.width)
                    visible: panel.providers.showCatalog
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    clip: true

                    Column {
                        width: catalogScroll.availableWidth - 16
                        spacing: 7

                        Styled.TextField {
                            objectName: "SearchProviders"
                            width: parent.width
                            text: panel.providers.search
                            placeholderText: Tov.text("SearchProviders")
                            Accessible.name: Tov.text("SearchProviders")
                            onTextEdited: panel.providers.search = text
                        }
                        TText {
                            classes: ["heading"]
                            text: Tov.text("FoundOnThisComputer")
                            width: parent.width
                            wrapMode: Text.Wrap
                            visible: panel.providers.found.length > 0
                        }
                        TText {
                            classes: ["muted"]
                            text: Tov.text("LookingForKeysAndLocalServers")
                            width: parent.width
                            wrapMode: Text.Wrap
                            visible: panel.providers.searching
                        }
                        TText {
                            classes: ["error"]
                            text: panel.providers.catalogError
                            width: parent.width
                            wrapMode: Text.Wrap
                            visible: panel.providers.catalogError.length > 0
                        }
                        // The found entries, 2 apart above and below.
                        Column {
                            objectName: "FoundList"
                            width: parent.width
                            topPadding: 2
                            bottomPadding: 2
                            spacing: 4
                            Repeater {
                                model: panel.providers.found
                                delegate: ProviderFoundEntry {
                                    width: parent ? parent.width : 0
                                    narrow: catalogScroll.narrow
                                    onConnect: kind => panel.quick(kind)
                                }
                            }
                        }
                        Column {
                            objectName: "CatalogGroups"
                            width: parent.width
                            Repeater {
                                model: panel.providers.groups
                                delegate: ProviderCatalogGroup {
                                    width: parent ? parent.width : 0
                                    onPick: kind => panel.pick(kind)
                                }
                            }
                        }
                    }
                }

                // Step 2: the access form of the chosen kind, then verify or save.
                Styled.ScrollView {
                    id: accessScroll
                    objectName: "AccessArea"
                    visible: panel.providers.showAccess
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    clip: true

                    Column {
                        width: accessScroll.availableWidth - 16
                        spacing: 8

                        TText {
                            text: panel.providers.form ? panel.providers.form.title : ""
                            font: Fonts.monoFont(21)
                            width: parent.width
                            elide: Text.ElideRight
                        }
                        TText { classes: ["heading"]; text: Tov.text("Access") }
                        Column {
                            width: parent.width
                            enabled: !panel.providers.busy
                            ProviderAccessFields {
                                width: parent.width
                                form: panel.providers.form
                                busy: panel.providers.busy
                                onVerify: panel.verify()
                                onOwnKey: panel.ownKey()
                            }
                        }
                        Column {
                            width: parent.width
                            spacing: 4
                            visible: !panel.providers.busy

                            Rectangle {
                                objectName: "AccessError"
                                width: parent.width
                                height: accessError.implicitHeight + 16
                                radius: 4
                                color: "transparent"
                                border.width: 1
                                border.color: BrelkPalette.brush("ErrorBrush")
                                visible: panel.providers.message.length > 0
                                TText {
                                    id: accessError
                                    classes: ["error"]
                                    x: 8; y: 8
                                    width: parent.width - 16
                                    wrapMode: Text.Wrap
                                    text: panel.providers.message
                                }
                            }
                            Flow {
                                width: parent.width
                                spacing: 6
                                Styled.Button {
                                    objectName: "VerifyButton"
                                    classes: ["primary"]
                                    text: panel.providers.verifyLabel
                                    onClicked: panel.verify()
                                }
                                Styled.Button {
                                    text: Tov.text("SaveWithoutChecking")
                                    visible: panel.providers.canSaveUnchecked
                                    onClicked: panel.saveUnchecked()
                                }
                                Styled.Button {
                                    classes: ["quiet"]
                                    text: Tov.text("Back")
                                    onClicked: panel.back()
                                }
                            }
                            TText {
                                classes: ["muted"]
                                text: Tov.text("BrowserSignInHint")
                                width: parent.width
                                wrapMode: Text.Wrap
                                visible: panel.providers.isLogin
                            }
                            TText {
                                classes: ["muted"]
                                text: Tov.text("ManualModelsHint")
                                width: parent.width
                                wrapMode: Text.Wrap
                                visible: panel.providers.canSaveUnchecked
                            }
                        }
                        // While a check runs: its progress line and "Cancel".
                        Flow {
                            objectName: "AccessProgress"
                            width: parent.width
                            spacing: 6
                            visible: panel.providers.busy
                            TText {
                                classes: ["muted"]
                                text: panel.providers.message
                                wrapMode: Text.Wrap
                                width: Math.min(implicitWidth, parent.width)
                                height: Math.max(implicitHeight, 30)
                                verticalAlignment: Text.AlignVCenter
                            }
                            Styled.Button {
                                text: Tov.text("CancelAction")
                                onClicked: panel.cancel()
                            }
                        }
                        TText { classes: ["heading"]; text: Tov.text("Models") }
                        TText {
                            classes: ["muted"]
                            text: panel.providers.form ? panel.providers.form.modelsHint : ""
                            width: parent.width
                            wrapMode: Text.Wrap
                        }
                    }
                }

                // Step 3: one connection: status, quota, edit and disconnect, and its models.
                Styled.ScrollView {
                    id: modelsScroll
                    objectName: "ModelsArea"
                    visible: panel.providers.showModels
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    clip: true

                    Column {
                        id: modelsStack
                        width: modelsScroll.availableWidth - 16
                        spacing: 8

                        TText {
                            text: panel.providers.title
                            font: Fonts.monoFont(21)
                            width: parent.width
                            elide: Text.ElideRight
                        }
                        TText { classes: ["heading"]; text: Tov.text("Access") }
                        Styled.Button {
                            classes: ["quiet"]
                            text: Tov.text("ViewQuotaUsageInChatGPT")
                            visible: panel.providers.showPlanUsage
                            Accessible.role: Accessible.Link
                            onClicked: Qt.openUrlExternally(panel.planUsageAddress)
                        }
                        TText {
                            id: quotaDetails
                            objectName: "QuotaDetails"
                            // Between the line's load and its unload.
                            property bool watching: false
                            text: panel.providers.quotaSummary
                            width: parent.width
                            wrapMode: Text.Wrap
                            visible: panel.providers.showQuota
                            Component.onCompleted: {
                                quotaDetails.watching = true
                                panel.updateQuotaVisibility()
                            }
                            Component.onDestruction: {
                                quotaDetails.watching = false
                                panel.refreshedFor = null
                            }
                            onVisibleChanged: panel.updateQuotaVisibility()
                        }
                        // The status row, or the disconnect question in its place.
                        Flow {
                            objectName: "StatusRow"
                            width: parent.width
                            spacing: 8
                            visible: !panel.providers.confirm
                            TText {
                                objectName: "AccessStatus"
                                text: panel.providers.accessStatus
                                classes: panel.providers.accessOk ? ["running"]
                                         : panel.providers.accessRejected ? ["error"]
                                         : panel.providers.accessUnverified ? ["asking"] : []
                                height: Math.max(implicitHeight, 30)
                                verticalAlignment: Text.AlignVCenter
                            }
                            TText {
                                classes: ["muted"]
                                text: panel.providers.accessAddress
                                font: Fonts.monoFont(14)
                                height: Math.max(implicitHeight, 30)
                                verticalAlignment: Text.AlignVCenter
                                visible: panel.providers.accessAddress.length > 0
                            }
                            Styled.Button {
                                text: panel.providers.editLabel
                                classes: panel.providers.accessRejected ? ["primary"] : []
                                visible: panel.providers.offerEdit
                                onClicked: panel.edit()
                            }
                            Styled.Button {
                                objectName: "DisconnectButton"
                                text: panel.providers.disconnectLabel
                                onClicked: panel.confirmDrop()
                            }
                        }
                        TText {
                            classes: ["muted"]
                            text: Tov.text("SharedSignInHint")
                            width: parent.width
                            wrapMode: Text.Wrap
                            visible: panel.providers.isLogin
                        }
                        Column {
                            objectName: "DisconnectConfirmation"
                            width: parent.width
                            spacing: 6
                            visible: panel.providers.confirm
                            TText {
                                text: panel.providers.confirmText
                                width: parent.width
                                wrapMode: Text.Wrap
                            }
                            Flow {
                                width: parent.width
                                spacing: 6
                                Styled.Button {
                                    objectName: "ConfirmDisconnect"
                                    text: panel.providers.disconnectLabel
                                    Accessible.description: panel.providers.confirmText
                                    onClicked: panel.drop()
                                }
                                Styled.Button {
                                    objectName: "KeepConnection"
                                    classes: ["quiet"]
                                    text: Tov.text("Cancel")
                                    onClicked: panel.keep()
                                }
                            }
                        }
                        TText { classes: ["heading"]; text: Tov.text("Models") }
                        // The model toolbar.
                        Flow {
                            width: parent.width
                            spacing: 6
                            Styled.TextField {
                                width: 167
                                text: panel.providers.query
                                placeholderText: Tov.text("SearchModels")
                                Accessible.name: Tov.text("SearchModels")
                                onTextEdited: panel.providers.query = text
                            }
                            ModelCheck {
                                text: Tov.text("SelectedOnly")
                                checked: panel.providers.onlyMarked
                                height: Math.max(implicitHeight, 30)
                                onToggled: panel.providers.onlyMarked = checked
                            }
                            Styled.Button {
                                text: Tov.text("RefreshList")
                                visible: !panel.providers.busy
                                onClicked: panel.refresh()
                            }
                            Styled.Button {
                                text: Tov.text("CancelAction")
                                visible: panel.providers.busy
                                onClicked: panel.cancel()
                            }
                        }
                        TText {
                            classes: ["muted"]
                            text: panel.providers.countLabel
                            visible: panel.providers.countLabel.length > 0
                        }
                        ModelList {
                            id: modelList
                            objectName: "ModelList"
                            readonly property bool narrow: layoutMode.narrow(modelList.width)
                            width: parent.width
                            model: panel.providers.rows
                            enabled: !panel.providers.busy
                            Accessible.role: Accessible.List
                            Accessible.name: Tov.text("Models")
                            delegate: ProviderModelRow {
                                narrow: modelList.narrow
                                onMarking: item => panel.mark(item)
                                onMakeDefault: item => panel.makeDefault(item)
                                onRemove: item => panel.removeModel(item)
                                onContextEntered: (item, text) => panel.saveContext(item, text)
                            }
                        }
                        TText {
                            classes: ["muted"]
                            text: panel.providers.listHint
                            width: parent.width
                            wrapMode: Text.Wrap
                            visible: panel.providers.listHint.length > 0
                        }
                        RowLayout {
                            width: parent.width
                            spacing: 5
                            Styled.TextField {
                                id: newModel
                                objectName: "NewModel"
                                Layout.fillWidth: true
                                placeholderText: Tov.text("AddModelByName")
                                Accessible.name: Tov.text("AddModelByName")
                                onTextEdited: panel.providers.newModel = text
                                Keys.onReturnPressed: event => { event.accepted = true; panel.addModel() }
                                Keys.onEnterPressed: event => { event.accepted = true; panel.addModel() }
                                Connections {
                                    target: panel.providers
                                    function onNewModelChanged() { newModel.text = panel.providers.newModel }
                                }
                            }
                            Styled.Button {
                                text: "+"
                                Accessible.name: Tov.text("AddModelByName")
                                onClicked: panel.addModel()
                            }
                        }
                        TText {
                            classes: ["muted"]
                            text: panel.providers.message
                            width: parent.width
                            wrapMode: Text.Wrap
                            visible: panel.providers.message.length > 0
                        }
                        TText {
                            classes: ["asking"]
                            text: Tov.text("SelectModelsHint")
                            width: parent.width
                            wrapMode: Text.Wrap
                            visible: panel.providers.noMarks
                        }
                    }
                }
            }
        }
    }
}
