import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.FeedTemplates
import Brelk.SubagentViews

// The read-only tab of an archived session that cannot run again: its conversation as
// feed rows, the status line while there is one, and, where a live session's composer
// stands, why this one stays archived. Nothing here sends.
Rectangle {
    id: panel

    required property ArchivedSessionTabViewModel model

    color: BrelkPalette.background

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 6
        anchors.bottomMargin: 10
        spacing: 6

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
            // The conversation's end first, as a session's feed opens.
            onCountChanged: rows.positionViewAtEnd()
            delegate: FeedRow {
                id: entry
                required property FeedRowViewModel modelData
                width: ListView.view.width
                row: entry.modelData
                Accessible.role: Accessible.ListItem
                Accessible.name: entry.modelData.accessibleName
            }
        }

        Rectangle {
            objectName: "ReadOnlyNotice"
            Layout.fillWidth: true
            implicitHeight: notice.implicitHeight + 20
            radius: 12
            color: BrelkPalette.surface
            border.width: 1
            border.color: BrelkPalette.border

            ColumnLayout {
                id: notice
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 2

                // The mark the history gives archived sessions.
                RowLayout {
                    objectName: "ReadOnlyHeading"
                    spacing: 5
                    TPathIcon {
                        iconKey: "ArchiveIcon"
                        foreground: BrelkPalette.accent
                        implicitWidth: 14
                        implicitHeight: 14
                    }
                    TText {
                        text: Tov.text("Archived")
                        color: BrelkPalette.accent
                    }
                }

                TText {
                    id: reason
                    objectName: "ReadOnlyReason"
                    Layout.fillWidth: true
                    text: panel.model.reason
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: reason.text
                }
            }
        }
    }
}
