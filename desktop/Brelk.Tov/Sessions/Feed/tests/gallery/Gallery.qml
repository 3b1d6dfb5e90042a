import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.Sessions
import Brelk.FeedTemplates

// A test-only feed of the permission, tool and agent rows, for screenshots and timing.
ApplicationWindow {
    id: gallery

    // The feed's rows as a list model, as the session view gives them.
    required property var rows

    width: 900
    height: 1400
    visible: true
    color: BrelkPalette.background
    title: "Feed cards"

    property alias feed: list

    ListView {
        id: list
        objectName: "Feed"
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        model: gallery.rows
        reuseItems: false

        // Each row in the feed's row frame, which builds the template of the row's kind.
        delegate: FeedRow {
            required property QtObject modelData
            width: ListView.view.width
            row: modelData as FeedRowViewModel
        }
    }
}
