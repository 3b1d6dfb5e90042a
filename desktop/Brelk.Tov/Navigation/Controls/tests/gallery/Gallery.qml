import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation

ApplicationWindow {
    id: window

    title: "Brelk navigation gallery"
    width: 1000
    height: 700
    visible: true
    color: BrelkPalette.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        TText { text: "Tab strip"; classes: ["section"] }
        ListView {
            id: tabStrip
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            orientation: ListView.Horizontal
            spacing: 4
            model: galleryTabs
            delegate: TabHeader {
                id: header
                required property int index
                required property var modelData
                tab: modelData
                tabIndex: index
                isActive: modelData.isActive
                dropEdge: index === 2 ? "left" : ""
                width: button.implicitWidth + 16
                height: 32
                DraggableTabButton {
                    id: button
                    anchors.fill: parent
                    tab: header.tab
                    tabIndex: header.tabIndex
                    strip: tabStrip
                    stripContent: tabStrip.contentItem
                    text: header.tab.titleText + (header.tab.hasIndicator ? "  \u2022 " + header.tab.indicator.label : "")
                }
            }
        }

        TText { text: "Toasts"; classes: ["section"] }
        RowLayout {
            spacing: 16
            ColumnLayout {
                spacing: 12
                NotificationToast {
                    Layout.preferredWidth: 420
                    kind: "success"
                    message: "Connected to the host."
                    dismissible: true
                }
                NotificationToast {
                    Layout.preferredWidth: 420
                    kind: "warn"
                    message: "Version 2.4.0 is ready. Restart to update."
                    dismissible: true
                    actionContent: Button { text: "Restart"; classes: ["primary"] }
                }
                NotificationToast {
                    Layout.preferredWidth: 420
                    kind: "failure"
                    message: "Not connected to the host. The host stopped unexpectedly."
                    dismissible: true
                }
                NotificationToast {
                    Layout.preferredWidth: 420
                    message: "A neutral notice without a dismiss button."
                }
            }
            Rectangle {
                Layout.preferredWidth: 460
                Layout.preferredHeight: 360
                color: BrelkPalette.surface
                border.color: BrelkPalette.border
                ImageFileView {
                    anchors.fill: parent
                    anchors.margins: 8
                    tab: imageTab
                }
            }
        }
    }
}
