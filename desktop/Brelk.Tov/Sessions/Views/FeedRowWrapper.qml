import QtQuick
import Brelk.Sessions
import Brelk.FeedTemplates

// A single row of the feed: the shared row template, 12 units in from the left. Among a round's
// calls the tool templates indent their bodies themselves; a permission's card lines up with
// them, right of the section's guide line.
Item {
    id: wrapper

    required property FeedRowViewModel row
    required property SessionTabViewModel session
    property bool nestedInCalls: false

    implicitHeight: feedRow.implicitHeight

    FeedRow {
        id: feedRow
        readonly property bool callBody: wrapper.nestedInCalls && wrapper.row.isPermission
        x: !wrapper.nestedInCalls ? 12 : feedRow.callBody ? 26 : 0
        width: wrapper.width - x - (feedRow.callBody ? 8 : 0)
        row: wrapper.row
        session: wrapper.session
    }
}
