import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.FeedTemplates
import Brelk.SubagentViews

// The read-only tab of a subagent: Refresh with the read-only note, its own running
// subagents, the status line while there is one, and its history as feed rows.
Rectangle {
    id: panel

    required property SubagentTabViewModel model

    color: BrelkPalette.background

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            TText {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                classes: ["muted"]
                text: Tov.text("SubagentReadOnly")
                wrapMode: Text.Wrap
            }
            Styled.Button {
                id: refresh
                objectName: "Refresh"
                classes: ["quiet"]
                text: Tov.text("Refresh")
                Accessible.name: refresh.text
                onClicked: panel.model.refresh()
            }
        }

        SubagentBrowserView {
            Layout.fillWidth: true
            visible: panel.model.subagents !== null
            browser: panel.model.subagents as SubagentBrowser
        }

        TText {
            objectName: "Status"
            Layout.fillWidth: true
            classes: ["muted"]
            text: panel.model.status
            visible: panel.model.status !== ""
            wrapMode: Text.Wrap
        }

        ListView {
            id: rows
            objectName: "Rows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.model.rows
            // The feed's item frame: rows over the full width, 7 apart, named for assistive tools.
            spacing: 7
            delegate: FeedRow {
                id: entry
                required property FeedRowViewModel modelData
                width: ListView.view.width
                row: entry.modelData
                Accessible.role: Accessible.ListItem
                Accessible.name: entry.modelData.accessibleName
            }
        }
    }
}
