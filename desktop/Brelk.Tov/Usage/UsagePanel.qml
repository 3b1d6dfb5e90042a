pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk as Styled
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.Usage

// The usage section of the settings: the filter bar with the clear confirmation on top, then a
// scrolling body with the error banner, the empty state, the key figures, the charts, the
// per-source tiles and the models table. Below 520 px the charts' legends and metric buttons
// move under their titles.
Item {
    id: panel

    required property UsageStatsViewModel usage
    // The body's layout, from its width: "compact" below 520 px.
    readonly property bool compact: UsagePanelLayout.compact(body.width)
    readonly property var classes: panel.compact ? ["compact"] : []
    readonly property int kpiColumns: UsagePanelLayout.kpiColumns(body.width)
    readonly property int chartColumns: UsagePanelLayout.chartColumns(body.width)


    component RangeButton: Styled.Button {
        id: rangeButton
        required property UsageStatsViewModel usage
        required property string range
        required property bool chosen
        classes: rangeButton.chosen ? ["primary"] : []
        leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
        onClicked: rangeButton.usage.selectRange(rangeButton.range)
    }

    component MetricButton: Styled.Button {
        id: metricButton
        required property UsageStatsViewModel usage
        required property string metric
        required property bool chosen
        classes: metricButton.chosen ? ["primary"] : []
        leftPadding: 9; rightPadding: 9; topPadding: 3; bottomPadding: 3
        font: Fonts.interfaceFont(12)
        onClicked: metricButton.usage.selectModelMetric(metricButton.metric)
    }

    component LegendEntry: Row {
        id: legendEntry
        required property string brush
        required property string label
        spacing: 4
        Rectangle {
            width: 10; height: 10; radius: 2
            anchors.verticalCenter: parent.verticalCenter
            color: BrelkPalette.brush(legendEntry.brush)
        }
        TText { classes: ["muted"]; text: legendEntry.label; font.pixelSize: 11 }
    }

    // A key figure: named by its title for assistive technology, its value and detail as the description.
    component KpiCard: TBorder {
        id: card
        required property string title
        required property string value
        required property string detail
        property bool running: false
        classes: ["card"]
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: 0
        Accessible.role: Accessible.StaticText
        Accessible.name: card.title
        // The detail line ("In 10K · Out 2.3K") is part of what the card says.
        Accessible.description: card.detail.length > 0 ? card.value + ", " + card.detail : card.value
        Column {
            width: parent.width
            spacing: 2
            TText { classes: ["kpiTitle"]; text: card.title; width: parent.width; elide: Text.ElideRight; Accessible.ignored: true }
            TText { classes: card.running ? ["kpiValue", "running"] : ["kpiValue"]; text: card.value; Accessible.ignored: true }
            TText {
                classes: ["muted"]; text: card.detail; font.pixelSize: 12
                width: parent.width; wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }
    }

    // The header of a chart card: its title, and its legend or buttons beside it (below it
    // while compact).
    component ChartHeader: GridLayout {
        id: header
        required property string title
        required property bool compact
        default property alias side: sidePanel.data
        width: parent.width
        columns: 2
        columnSpacing: 8
        TText {
            classes: ["heading"]; text: header.title
            Layout.row: 0; Layout.column: 0; Layout.columnSpan: header.compact ? 2 : 1
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
        Flow {
            id: sidePanel
            Layout.row: header.compact ? 1 : 0
            Layout.column: header.compact ? 0 : 1
            Layout.columnSpan: header.compact ? 2 : 1
            Layout.topMargin: header.compact ? 4 : 0
            Layout.alignment: Qt.AlignVCenter
            Layout.maximumWidth: header.width
            Layout.preferredWidth: Math.min(sideExtent.width, header.width)
            spacing: 10
        }
        // The legend's width on one line.
        ChildrenExtent {
            id: sideExtent
            container: sidePanel
            spacing: sidePanel.spacing
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        // The filter bar.
        TBorder {
            classes: ["card"]
            Layout.fillWidth: true
            Column {
                width: parent.width
                spacing: 8
                Flow {
                    width: parent.width
                    spacing: 8
                    Row {
                        spacing: 4
                        RangeButton { usage: panel.usage; text: Tov.text("UsageRange24h"); range: "24h"; chosen: panel.usage.isRange24h }
                        RangeButton { usage: panel.usage; text: Tov.text("UsageRange7d"); range: "7d"; chosen: panel.usage.isRange7d }
                        RangeButton { usage: panel.usage; text: Tov.text("UsageRange30d"); range: "30d"; chosen: panel.usage.isRange30d }
                        RangeButton { usage: panel.usage; text: Tov.text("UsageRangeAll"); range: "all"; chosen: panel.usage.isRangeAll }
                    }
                    Row {
                        objectName: "scopeButtons"
                        spacing: 4
                        visible: panel.usage.canFilterProject
                        Styled.Button {
                            text: Tov.text("AllProjects")
                            classes: panel.usage.allProjectsSelected ? ["primary"] : []
                            leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
                            onClicked: panel.usage.selectScope(false)
                        }
                        Styled.Button {
                            text: Tov.text("UsageCurrentProject")
                            classes: panel.usage.currentProjectOnly ? ["primary"] : []
                            leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
                            onClicked: panel.usage.selectScope(true)
                        }
                    }
                    Styled.ComboBox {
                        objectName: "providerPicker"
                        width: Math.max(145, implicitWidth)
                        model: Array.from(panel.usage.providerOptions, option => option.label)
                        currentIndex: panel.usage.selectedProviderIndex
                        Accessible.name: Tov.text("Providers")
                        Accessible.description: displayText
                        // Only a person's choice goes back: refilling the list changes nothing.
                        onActivated: index => panel.usage.selectProvider(index)
                    }
                    Styled.ComboBox {
                        objectName: "modelPicker"
                        width: Math.max(170, implicitWidth)
                        model: Array.from(panel.usage.modelOptions, option => option.label)
                        currentIndex: panel.usage.selectedModelIndex
                        Accessible.name: Tov.text("Models")
                        Accessible.description: displayText
                        onActivated: index => panel.usage.selectModel(index)
                    }
                    Styled.Button {
                        objectName: "refreshButton"
                        text: Tov.text("Refresh")
                        enabled: !panel.usage.loading
                        leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
                        onClicked: panel.usage.refresh()
                    }
                    Styled.Button {
                        objectName: "clearButton"
                        text: Tov.text("UsageClear")
                        classes: ["quiet"]
                        visible: panel.usage.hasData
                        enabled: !panel.usage.loading
                        leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
                        onClicked: panel.usage.requestClear()
                    }
                }
                Flow {
                    objectName: "confirmation"
                    width: parent.width
                    spacing: 8
                    visible: panel.usage.confirmClear
                    TText {
                        classes: ["asking"]
                        text: panel.usage.clearConfirmationText
                        wrapMode: Text.Wrap
                        width: Math.min(implicitWidth, parent.width)
                        height: confirmButton.height
                        verticalAlignment: Text.AlignVCenter
                    }
                    Styled.Button {
                        id: confirmButton
                        objectName: "confirmClearButton"
                        text: Tov.text("UsageClear")
                        Accessible.description: panel.usage.clearConfirmationText
                        leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
                        onClicked: panel.usage.confirmClearCommand()
                    }
                    Styled.Button {
                        text: Tov.text("Cancel")
                        classes: ["quiet"]
                        leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
                        onClicked: panel.usage.cancelClear()
                    }
                }
            }
        }

        // The body: scrolls up and down only.
        Flickable {
            id: body
            objectName: "body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + 12
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: content
                width: body.width - 4
                spacing: 10

                TBorder {
                    objectName: "errorBanner"
                    classes: ["banner", "failure"]
                    visible: panel.usage.error.length > 0
                    Layout.fillWidth: true
                    TText {
                        classes: ["error"]
                        text: panel.usage.error
                        width: parent.width
                        wrapMode: Text.Wrap
                    }
                }

                TBorder {
                    objectName: "emptyState"
                    classes: ["card"]
                    paddingLeft: 16; paddingRight: 16; paddingTop: 20; paddingBottom: 20
                    visible: panel.usage.showEmpty
                    Layout.fillWidth: true
                    Column {
                        width: parent.width
                        spacing: 4
                        TText { classes: ["heading"]; text: Tov.text("UsageEmptyTitle"); width: parent.width; wrapMode: Text.Wrap }
                        TText {
                            classes: ["muted"]
                            text: Tov.text("UsageEmptyHint")
                            width: parent.width
                            wrapMode: Text.Wrap
                        }
                    }
                }

                ColumnLayout {
                    objectName: "data"
                    visible: panel.usage.hasData
                    Layout.fillWidth: true
                    spacing: 10

                    GridLayout {
                        id: kpiGrid
                        objectName: "KpiGrid"
                        Layout.fillWidth: true
                        columns: panel.kpiColumns
                        columnSpacing: 8
                        rowSpacing: 8
                        KpiCard { title: Tov.text("UsageTotalTokens"); value: panel.usage.totalTokensLabel; detail: panel.usage.totalTokensDetail }
                        KpiCard { title: Tov.text("UsageCacheTurnHits"); value: panel.usage.cacheTurnHitLabel; detail: panel.usage.cacheTurnHitDetail; running: true }
                        KpiCard { title: Tov.text("UsageCachedInputShare"); value: panel.usage.cacheTokenShareLabel; detail: panel.usage.cacheTokenShareDetail }
                        KpiCard { title: Tov.text("UsageCost"); value: panel.usage.costLabel; detail: panel.usage.costDetail }
                        KpiCard { title: Tov.text("UsageRequests"); value: panel.usage.requestsLabel; detail: panel.usage.requestsDetail }
                    }

                    GridLayout {
                        id: chartsGrid
                        objectName: "ChartsGrid"
                        Layout.fillWidth: true
                        columns: panel.chartColumns
                        columnSpacing: 10
                        rowSpacing: 10

                        TBorder {
                            classes: ["card"]
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.preferredWidth: 1
                            Layout.minimumWidth: 0
                            Column {
                                width: parent.width
                                spacing: 8
                                ChartHeader {
                                    compact: panel.compact
                                    title: Tov.text("UsageTokensOverTime")
                                    LegendEntry { brush: "BrelkIncomingConnectionBrush"; label: Tov.text("UsageCachedInput") }
                                    LegendEntry { brush: "BrelkAccentBrush"; label: Tov.text("UsageUncachedInput") }
                                    LegendEntry { brush: "BrelkOutgoingConnectionBrush"; label: Tov.text("UsageOutputTokens") }
                                }
                                TokenTimelineChart {
                                    objectName: "tokenChart"
                                    width: parent.width
                                    height: 210
                                    buckets: panel.usage.timeline
                                    granularity: panel.usage.bucketGranularity
                                }
                            }
                        }
                        TBorder {
                            classes: ["card"]
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.preferredWidth: 1
                            Layout.minimumWidth: 0
                            Column {
                                width: parent.width
                                spacing: 8
                                ChartHeader {
                                    compact: panel.compact
                                    title: Tov.text("UsageCacheOverTime")
                                    LegendEntry { brush: "BrelkIncomingConnectionBrush"; label: Tov.text("UsageTurnHitRate") }
                                    LegendEntry { brush: "BrelkLinkBrush"; label: Tov.text("UsageTokenCacheRate") }
                                }
                                CacheHitTimelineChart {
                                    objectName: "cacheChart"
                                    width: parent.width
                                    height: 210
                                    buckets: panel.usage.timeline
                                    granularity: panel.usage.bucketGranularity
                                }
                            }
                        }
                    }

                    TBorder {
                        classes: ["card"]
                        Layout.fillWidth: true
                        Column {
                            width: parent.width
                            spacing: 8
                            ChartHeader {
                                compact: panel.compact
                                title: Tov.text("UsageByModel")
                                MetricButton { usage: panel.usage; text: Tov.text("UsageMetricTokens"); metric: "tokens"; chosen: panel.usage.isMetricTokens }
                                MetricButton { usage: panel.usage; text: Tov.text("UsageMetricRequests"); metric: "requests"; chosen: panel.usage.isMetricRequests }
                                MetricButton { usage: panel.usage; text: Tov.text("UsageMetricCache"); metric: "cache"; chosen: panel.usage.isMetricCache }
                                MetricButton { usage: panel.usage; text: Tov.text("UsageMetricCost"); metric: "cost"; chosen: panel.usage.isMetricCost }
                            }
                            ModelBreakdownChart {
                                objectName: "modelChart"
                                width: parent.width
                                models: panel.usage.models
                                metric: panel.usage.modelMetric
                            }
                        }
                    }

                    TBorder {
                        objectName: "sources"
                        classes: ["card"]
                        visible: panel.usage.hasSources
                        Layout.fillWidth: true
                        Column {
                            width: parent.width
                            spacing: 8
                            TText { classes: ["heading"]; text: Tov.text("UsageBySource") }
                            Flow {
                                width: parent.width
                                spacing: 8
                                Repeater {
                                    model: panel.usage.sourceRows
                                    TBorder {
                                        id: tile
                                        required property sourceUsageDisplayRow modelData
                                        classes: ["inset"]
                                        paddingLeft: 10; paddingRight: 10; paddingTop: 6; paddingBottom: 6
                                        width: Math.max(165, implicitWidth)
                                        Column {
                                            spacing: 2
                                            TText { text: tile.modelData.label; font.weight: 600; font.pixelSize: 13 }
                                            TText { text: tile.modelData.tokens; font: Fonts.monoFont(15, 600) }
                                            TText { classes: ["muted"]; text: tile.modelData.detail; font.pixelSize: 11 }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    TBorder {
                        classes: ["card"]
                        Layout.fillWidth: true
                        Column {
                            width: parent.width
                            spacing: 6
                            TText { classes: ["heading"]; text: Tov.text("UsageModelTableTitle") }
                            // Sideways scrolling stays inside the card.
                            Flickable {
                                id: table
                                objectName: "modelTable"
                                width: parent.width
                                height: tableContent.implicitHeight + (tableBar.visible ? tableBar.height : 0)
                                contentWidth: tableContent.width
                                contentHeight: tableContent.implicitHeight
                                flickableDirection: Flickable.HorizontalFlick
                                boundsBehavior: Flickable.StopAtBounds
                                clip: true
                                ScrollBar.horizontal: ScrollBar { id: tableBar; policy: ScrollBar.AsNeeded }

                                Column {
                                    id: tableContent
                                    width: Math.max(780, table.width)
                                    spacing: 6
                                    TableRow {
                                        x: 4
                                        width: parent.width - 8
                                        TText { classes: ["tableHeader"]; text: Tov.text("Model"); Layout.fillWidth: true }
                                        Repeater {
                                            model: [Tov.text("UsageColTurns"), Tov.text("UsageColCacheHits"), Tov.text("UsageColCached"), Tov.text("UsageColUncached"),
                                                    Tov.text("UsageColOutput"), Tov.text("UsageColTotal"), Tov.text("UsageColLatency"), Tov.text("UsageCost")]
                                            TText {
                                                id: columnHeader
                                                required property string modelData
                                                required property int index
                                                classes: ["tableHeader"]
                                                text: columnHeader.modelData
                                                horizontalAlignment: Text.AlignRight
                                                Layout.preferredWidth: UsagePanelLayout.tableColumnWidth(columnHeader.index)
                                            }
                                        }
                                    }
                                    Rectangle { width: parent.width; height: 1; color: BrelkPalette.border }
                                    Repeater {
                                        model: panel.usage.modelRows
                                        ModelRow {}
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    component TableRow: RowLayout {
        spacing: 8
    }

    // One row of the models table with a rule below it.
    component ModelRow: Item {
        id: row
        required property modelUsageDisplayRow modelData
        width: parent ? parent.width : 0
        implicitHeight: cells.implicitHeight + 12 + 1
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: BrelkPalette.border }
        RowLayout {
            id: cells
            x: 4
            y: 6
            width: parent.width - 8
            spacing: 8
            Column {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                TText {
                    id: modelName
                    text: row.modelData.model
                    font.weight: 500
                    width: parent.width
                    elide: Text.ElideRight
                    HoverHandler { id: nameHover }
                    ToolTip.visible: nameHover.hovered
                    ToolTip.text: row.modelData.model
                }
                TText {
                    classes: ["muted"]
                    text: row.modelData.provider
                    font.pixelSize: 11
                    width: parent.width
                    elide: Text.ElideRight
                }
            }
            NumberCell { text: row.modelData.requests; column: 0 }
            NumberCell { text: row.modelData.cacheTurnHits; column: 1; classes: ["tableNum", "running"] }
            NumberCell { text: row.modelData.cachedInput; column: 2 }
            NumberCell { text: row.modelData.uncachedInput; column: 3 }
            NumberCell { text: row.modelData.output; column: 4 }
            NumberCell { id: totalCell; text: row.modelData.total; column: 5; font: Fonts.monoFont(totalCell.look.fontSize ?? 14, 600) }
            NumberCell { text: row.modelData.avgLatency; column: 6; classes: ["tableNum", "muted"] }
            NumberCell { text: row.modelData.cost; column: 7 }
        }
    }

    component NumberCell: TText {
        id: cell
        required property int column
        classes: ["tableNum"]
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: UsagePanelLayout.tableColumnWidth(cell.column)
        Layout.alignment: Qt.AlignVCenter
    }
}
