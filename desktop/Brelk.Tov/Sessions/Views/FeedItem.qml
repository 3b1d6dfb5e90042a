import QtQuick
import Brelk.Sessions
import Brelk.SessionViews

// One item of the feed, shown by its kind: the activity line, a pending message's card, a
// round's thoughts, a round's intermediate calls, or a single row.
Item {
    id: feedItem

    required property QtObject item
    required property SessionTabViewModel viewModel
    required property SessionPanelController controller

    readonly property WorkActivity activity: feedItem.item as WorkActivity
    readonly property PendingCard card: feedItem.item as PendingCard
    readonly property RoundThoughts thoughts: feedItem.item as RoundThoughts
    readonly property RoundCalls calls: feedItem.item as RoundCalls
    readonly property FeedRowViewModel row: feedItem.item as FeedRowViewModel

    // The item container of the feed list: named by the item, a little space below it.
    implicitHeight: chosen.height + 7
    Accessible.role: Accessible.ListItem
    Accessible.name: feedItem.activity ? feedItem.activity.accessibleName
                   : feedItem.card ? feedItem.card.accessibleName
                   : feedItem.thoughts ? feedItem.thoughts.accessibleName
                   : feedItem.calls ? feedItem.calls.accessibleName
                   : feedItem.row ? feedItem.row.accessibleName
                   : ""

    // A place of the list can be given another item: the view is made again for it.
    onItemChanged: if (feedItem.built) feedItem.choose()
    Component.onCompleted: {
        feedItem.built = true
        feedItem.choose()
    }
    property bool built: false

    function choose() {
        if (!feedItem.item)
            chosen.source = ""
        else if (feedItem.activity)
            chosen.setSource(Qt.resolvedUrl("ActivityLine.qml"), { activity: feedItem.activity })
        else if (feedItem.card && feedItem.card.isSystemInstruction)
            chosen.setSource(Qt.resolvedUrl("RowView.qml"), { objectName: "PendingInstructionRow", row: feedItem.card })
        else if (feedItem.card)
            chosen.setSource(Qt.resolvedUrl("PendingUserRow.qml"), {
                objectName: "PendingUserRow", card: feedItem.card, viewModel: feedItem.viewModel,
                controller: feedItem.controller })
        else if (feedItem.thoughts)
            chosen.setSource(Qt.resolvedUrl("ThinkingCard.qml"), {
                objectName: "ThinkingCard", thoughts: feedItem.thoughts, controller: feedItem.controller })
        else if (feedItem.calls)
            chosen.setSource(Qt.resolvedUrl("RoundCallsSection.qml"), {
                objectName: "RoundCalls", calls: feedItem.calls, controller: feedItem.controller,
                session: feedItem.viewModel })
        else if (feedItem.row)
            chosen.setSource(Qt.resolvedUrl("FeedRowWrapper.qml"), {
                objectName: "FeedRowWrapper", row: feedItem.row, session: feedItem.viewModel })
    }

    Loader {
        id: chosen
        width: feedItem.width
    }
}
