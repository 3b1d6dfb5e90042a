import QtQuick
import Brelk.Sessions
import Brelk.FeedTemplates

// A single row of the feed: the shared row template, 12 units in from the left (none among a
// round's calls, whose bodies the templates indent themselves).
Item {
    id: wrapper

    required property FeedRowViewModel row
    required property SessionTabViewModel session
    property bool nestedInCalls: false

    implicitHeight: feedRow.implicitHeight

    FeedRow {
        id: feedRow
        x: wrapper.nestedInCalls ? 0 : 12
        width: wrapper.width - x
        row: wrapper.row
        session: wrapper.session
    }
}
