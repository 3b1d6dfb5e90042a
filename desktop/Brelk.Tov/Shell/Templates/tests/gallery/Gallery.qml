import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.ShellTemplates

ApplicationWindow {
    id: window

    required property var railEntries
    required property var tabs
    // "branch", "model", "both" or "": the pickers shown open.
    required property string openPicker

    title: "Brelk shell templates gallery"
    width: 1480
    height: 720
    visible: true
    color: BrelkPalette.background

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.preferredWidth: 300
            Layout.fillHeight: true
            color: BrelkPalette.surface

            Column {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 0
                TText { text: "Rail"; classes: ["section"] }
                Repeater {
                    model: window.railEntries
                    delegate: RailTemplate {
                        required property var modelData
                        width: parent.width
                        railEntry: modelData
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            spacing: 14

            TText { text: "Tab strip"; classes: ["section"] }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                color: BrelkPalette.surface
                ListView {
                    id: tabStrip
                    anchors.fill: parent
                    orientation: ListView.Horizontal
                    clip: true
                    model: window.tabs
                    delegate: TabTemplate {
                        required property var modelData
                        required property int index
                        tab: modelData
                        tabIndex: index
                        strip: tabStrip
                        stripContent: tabStrip.contentItem
                        height: 36
                        dropEdge: index === 4 ? "left" : ""
                    }
                }
            }

            RowLayout {
                spacing: 40
                Layout.alignment: Qt.AlignTop
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    TText { text: "Branch picker"; classes: ["section"] }
                    BranchPicker {
                        id: branches
                        Layout.preferredWidth: 180
                        model: ["main", "feature/rail-and-tab-templates-with-a-long-name", "fix/drop-marker",
                                "release/2026.12", "wip/x", "chore/update-dependencies-across-the-workspace",
                                "experiment/model-picker", "docs/readme", "hotfix/crash-on-start", "spike/branch-cache",
                                "feature/a", "feature/b", "feature/c"]
                        currentIndex: 1
                        Component.onCompleted: if (window.openPicker === "branch" || window.openPicker === "both") branches.popup.open()
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    TText { text: "Model picker"; classes: ["section"] }
                    ModelPickerButton {
                        id: models
                        text: "gpt-5 · OpenAI"
                        Component.onCompleted: if (window.openPicker === "model" || window.openPicker === "both") models.flyout.open()
                        TextField { width: 300; placeholderText: "Search models" }
                        ModelList {
                            width: 300
                            currentIndex: 1
                            model: [{label: "OpenAI", header: true}, {label: "gpt-5", header: false},
                                    {label: "gpt-5-mini", header: false}, {label: "Local", header: true},
                                    {label: "qwen3-coder:30b", header: false}]
                        }
                        ModelCheck { text: "Show in the picker"; checked: true }
                        ModelCheck { text: "Hidden model" }
                        ModelCheck { text: "Disabled"; enabled: false }
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
