import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions

// The usage chip over the feed's top right corner: tokens, cost or both, and under the pointer
// a card with the token split, the cost and how it was priced, the cached share and the cache
// hits. Hidden while there is no summary; invisible and unclickable while the feed is too short.
Item {
    id: host

    // The session whose usage summary the chip shows.
    property SessionTabViewModel viewModel: null
    readonly property bool hasUsage: host.viewModel !== null && host.viewModel.hasUsage
    property bool compact: false
    property bool feedTooShort: false
    readonly property bool hasTokens: host.hasUsage && host.viewModel.usage.hasTokens
    readonly property bool hasCost: host.hasUsage && host.viewModel.usage.hasCost
    readonly property bool hasCostNote: host.hasUsage && host.viewModel.usage.costNote !== ""
    readonly property alias badge: badge
    readonly property alias popup: popup

    signal pointerEntered()
    signal pointerExited()

    objectName: "UsageBadgeHost"
    visible: host.hasUsage
    opacity: host.feedTooShort ? 0 : 1
    enabled: !host.feedTooShort
    implicitWidth: badge.width
    implicitHeight: badge.height

    Rectangle {
        id: badge
        objectName: "UsageBadge"
        width: chipRow.implicitWidth + (host.compact ? 16 : 24)
        height: Math.max(26, chipRow.implicitHeight + (host.compact ? 8 : 12))
        radius: 6
        color: badgeHover.hovered ? BrelkPalette.brush("BrelkUsageBadgeHoverBrush") : BrelkPalette.brush("BrelkUsageBadgeBrush")
        border.width: 1
        border.color: badge.activeFocus ? BrelkPalette.accent : BrelkPalette.brush("BrelkUsageBadgeBorderBrush")
        // Reached with Tab as well as with the pointer: Enter or Space opens and closes the
        // card, Escape and leaving the chip close it.
        activeFocusOnTab: host.enabled
        Accessible.role: Accessible.Button
        Accessible.name: host.hasUsage ? host.viewModel.usage.caption : ""
        Accessible.description: host.hasUsage ? host.viewModel.usage.helpText : ""
        Accessible.onPressAction: badge.toggleCard()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                badge.toggleCard()
                event.accepted = true
            } else if (event.key === Qt.Key_Escape && popup.opened) {
                popup.close()
                event.accepted = true
            }
        }
        onActiveFocusChanged: if (!badge.activeFocus && !badgeHover.hovered) popup.close()

        function toggleCard() {
            if (popup.opened)
                popup.close()
            else if (host.enabled)
                popup.open()
        }

        HoverHandler {
            id: badgeHover
            onHoveredChanged: badgeHover.hovered ? host.pointerEntered() : host.pointerExited()
        }

        // A soft shadow two units down.
        Rectangle {
            z: -1
            x: 0
            y: 2
            width: parent.width
            height: parent.height
            radius: badge.radius
            color: "#59000000"
            opacity: 0.5
        }

        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 8

            Shape {
                width: 12
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                ShapePath {
                    fillColor: BrelkPalette.secondaryText
                    strokeWidth: -1
                    PathSvg { path: "M0,12 V7 H2 V12 Z M5,12 V4 H7 V12 Z M10,12 V0 H12 V12 Z" }
                }
            }
            Row {
                spacing: 6
                visible: host.hasTokens
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    objectName: "UsageMetricTokensLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !host.compact
                    text: Tov.text("UsageMetricTokens")
                    textFormat: Text.PlainText
                    color: BrelkPalette.secondaryText
                    font: Fonts.interfaceFont(11)
                }
                Text {
                    objectName: "UsageChipValue"
                    anchors.verticalCenter: parent.verticalCenter
                    text: host.hasUsage ? host.viewModel.usage.total : ""
                    textFormat: Text.PlainText
                    color: BrelkPalette.text
                    font: Fonts.monoFont(12, 600)
                }
            }
            Row {
                spacing: 7
                visible: host.hasCost
                anchors.verticalCenter: parent.verticalCenter

                Rectangle {
                    objectName: "UsageDivider"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 11
                    visible: host.hasTokens
                    color: BrelkPalette.brush("BrelkUsageBadgeBorderBrush")
                }
                Text {
                    objectName: "UsageCostLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !host.hasTokens
                    text: Tov.text("UsageCost")
                    textFormat: Text.PlainText
                    color: BrelkPalette.secondaryText
                    font: Fonts.interfaceFont(11)
                }
                Text {
                    objectName: "UsageChipCost"
                    anchors.verticalCenter: parent.verticalCenter
                    text: host.hasUsage ? host.viewModel.usage.cost : ""
                    textFormat: Text.PlainText
                    color: BrelkPalette.text
                    font: Fonts.monoFont(12)
                }
            }
        }
    }

    // The card under the badge, right edges aligned; it takes no pointer input, so it never
    // keeps itself open nor blocks the feed beneath.
    Item {
        id: popup
        objectName: "UsagePopup"

        readonly property bool opened: popup.visible
        function open() { popup.visible = true }
        function close() { popup.visible = false }

        x: badge.width - popup.width
        y: badge.height + 4
        width: 252
        height: card.implicitHeight
        visible: false

        Rectangle {
            id: card
            objectName: "UsageCard"
            width: parent.width
            implicitHeight: details.implicitHeight + 18
            color: BrelkPalette.surfaceRaised
            border.width: 1
            border.color: BrelkPalette.border
            radius: 6

            ColumnLayout {
                id: details
                x: 12
                y: 9
                width: parent.width - 24
                spacing: 6

                TText {
                    classes: ["kpiTitle"]
                    text: Tov.text("Usage")
                }
                ColumnLayout {
                    objectName: "UsageTokenDetails"
                    Layout.fillWidth: true
                    spacing: 6
                    visible: host.hasTokens

                    TText {
                        objectName: "UsageTotal"
                        classes: ["kpiValue"]
                        text: host.hasUsage ? host.viewModel.usage.total : ""
                    }
                    TText {
                        Layout.fillWidth: true
                        classes: ["muted"]
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        text: host.hasUsage ? host.viewModel.usage.inOut : ""
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    visible: host.hasCost

                    TText {
                        Layout.fillWidth: true
                        classes: ["muted"]
                        font.pixelSize: 12
                        text: Tov.text("UsageCost")
                    }
                    TText {
                        objectName: "UsagePopupCost"
                        classes: ["tableNum"]
                        text: host.hasUsage ? host.viewModel.usage.cost : ""
                    }
                }
                TText {
                    objectName: "UsagePopupCostNote"
                    Layout.fillWidth: true
                    visible: host.hasCostNote
                    classes: ["muted"]
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                    text: host.hasUsage ? host.viewModel.usage.costNote : ""
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    visible: host.hasTokens

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 1
                        Layout.bottomMargin: 1
                        implicitHeight: 1
                        color: BrelkPalette.border
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        TText {
                            Layout.fillWidth: true
                            classes: ["muted"]
                            font.pixelSize: 12
                            text: Tov.text("UsageCachedInput")
                        }
                        TText {
                            classes: ["tableNum"]
                            text: host.hasUsage ? host.viewModel.usage.cached : ""
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: 18

                        Rectangle {
                            objectName: "UsageCacheBar"
                            anchors.fill: parent
                            radius: 4
                            color: BrelkPalette.border
                            Accessible.role: Accessible.ProgressBar
                            Accessible.name: Tov.text("UsageTokenCacheRate")

                            Rectangle {
                                width: parent.width * Math.max(0, Math.min(1, host.hasUsage ? host.viewModel.usage.cacheShare : 0))
                                height: parent.height
                                radius: 4
                                color: BrelkPalette.brush("BrelkAccentColor")
                                opacity: 0.6
                            }
                        }
                        Text {
                            objectName: "UsageCachePercent"
                            anchors.centerIn: parent
                            text: host.hasUsage ? host.viewModel.usage.cacheShareLabel : ""
                            textFormat: Text.PlainText
                            color: BrelkPalette.text
                            font: Fonts.interfaceFont(11, 600)
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        TText {
                            Layout.fillWidth: true
                            classes: ["muted"]
                            font.pixelSize: 12
                            text: Tov.text("UsageColCacheHits")
                        }
                        TText {
                            classes: ["tableNum"]
                            text: host.hasUsage ? host.viewModel.usage.cacheHits : ""
                        }
                    }
                }
            }
        }
    }
}
