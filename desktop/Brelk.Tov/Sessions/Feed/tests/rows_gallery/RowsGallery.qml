import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.Sessions
import Brelk.FeedTemplates

// A test-only feed of prompts, hook feedback, system instructions, service lines and a
// background notice, each in the feed's item frame and row frame, for screenshots.
ApplicationWindow {
    id: gallery

    required property var rows

    width: 900
    height: 1000
    visible: true
    color: BrelkPalette.background
    title: "Feed rows"

    ListView {
        objectName: "Feed"
        anchors.fill: parent
        anchors.margins: 16
        model: gallery.rows
        currentIndex: -1
        highlight: null
        keyNavigationEnabled: false

        delegate: FeedItemTheme {
            id: entry
            required property QtObject modelData
            readonly property FeedRowViewModel row: entry.modelData as FeedRowViewModel
            width: ListView.view.width
            accessibleName: entry.row ? entry.row.accessibleName : ""
            contentTemplate: Component {
                FeedRow {
                    row: entry.row
                }
            }
        }
    }
}
