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

    // The item container of the feed list: named by the item, a little space below it. Until its
    // view is made it stands in at the height of a one-line card, so that the list makes views
    // for the items a person will see, not for every item that fits while the others are empty.
    implicitHeight: (chosen.item ? chosen.height : 56) + 7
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

    // Reads the kinds from the new item itself: the typed views above are bindings of their own
    // and may still hold the old item while its change is being handled.
    function choose() {
        const shown = feedItem.item
        const activity = shown as WorkActivity
        const card = shown as PendingCard
        const thoughts = shown as RoundThoughts
        const calls = shown as RoundCalls
        const row = shown as FeedRowViewModel
        if (!shown)
            chosen.source = ""
        else if (activity)
            chosen.setSource(Qt.resolvedUrl("ActivityLine.qml"), { activity: activity })
        else if (card && card.isSystemInstruction)
            chosen.setSource(Qt.resolvedUrl("RowView.qml"), { objectName: "PendingInstructionRow", row: card })
        else if (card)
            chosen.setSource(Qt.resolvedUrl("PendingUserRow.qml"), {
                objectName: "PendingUserRow", card: card, viewModel: feedItem.viewModel,
                controller: feedItem.controller })
        else if (thoughts)
            chosen.setSource(Qt.resolvedUrl("ThinkingCard.qml"), {
                objectName: "ThinkingCard", thoughts: thoughts, controller: feedItem.controller })
        else if (calls)
            chosen.setSource(Qt.resolvedUrl("RoundCallsSection.qml"), {
                objectName: "RoundCalls", calls: calls, controller: feedItem.controller,
                session: feedItem.viewModel })
        else if (row)
            chosen.setSource(Qt.resolvedUrl("FeedRowWrapper.qml"), {
                objectName: "FeedRowWrapper", row: row, session: feedItem.viewModel })
        else
            chosen.source = ""
    }

    // Made between frames, a few items at a time: a window of new rows (a page read at once, a
    // jump) comes without holding the window, and those who read it, until the last is made.
    Loader {
        id: chosen
        width: feedItem.width
        asynchronous: true
    }
}
