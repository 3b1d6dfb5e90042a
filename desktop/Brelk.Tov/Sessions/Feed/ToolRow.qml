import QtQuick
import Brelk.Theme
import Brelk.Sessions

// One tool call of the agent as a collapsible step: the state mark, the command's first line,
// the state word until the call completes and the first changed files; opened, the full
// request and, once there is one, the response with its file changes and raw output. The open
// state lives in the row, so a row built again opens as it was left.
TExpander {
    id: step

    required property FeedRowViewModel row
    // The session the row belongs to, as the row frame gives it; unused here.
    property SessionTabViewModel session: null

    objectName: "ToolRow"
    classes: ["feedSection", "toolStep"]
    header: step.row.commandPreview
    implicitWidth: step.headerImplicitWidth
    headerSource: Qt.resolvedUrl("ToolStepHeader.qml")
    headerProperties: ({ row: step.row })
    Accessible.name: step.row.accessibleName
    Component.onCompleted: step.expanded = step.row.toolExpanded
    onExpandedChanged: step.row.toolExpanded = step.expanded

    // A step a person opens is brought into view, also while its body lays itself out; a step
    // opened at the bottom of the feed would otherwise open out of sight.
    property bool revealing: false
    onToggledByUser: {
        step.revealing = step.expanded
        if (step.revealing) {
            revealEnd.restart()
            revealSoon.restart()
        }
    }
    onHeightChanged: if (step.revealing) revealSoon.restart()
    // Scrolls the list the step is in (the feed's) to show all of it, or its top when it is
    // taller than the list; the move then ends as a reader's would, so the feed takes the place
    // as the reader's.
    function reveal() {
        let item = step.parent
        while (item && (item as ListView) === null) item = item.parent
        const feed = item as ListView
        if (!feed) return
        const top = step.mapToItem(feed.contentItem, 0, 0).y
        const bottom = top + step.height
        let next = feed.contentY
        if (bottom > next + feed.height) next = Math.min(top, bottom - feed.height)
        if (top < next) next = top
        if (next === feed.contentY) return
        feed.contentY = next
        feed.movementEnded()
    }
    // Once the layout has settled, and again for a moment after: rows the list reads or makes
    // above the step once it scrolled can move the step again.
    Timer {
        id: revealSoon
        interval: 0
        onTriggered: step.reveal()
    }
    Timer {
        interval: 50
        repeat: true
        running: step.revealing
        onTriggered: step.reveal()
    }
    Timer {
        id: revealEnd
        interval: 1000
        onTriggered: step.revealing = false
    }

    // The request and response are built while the step is open.
    Loader {
        id: body
        objectName: "ToolBody"
        width: parent.width
        height: body.item ? (body.item as Item).implicitHeight : 0
        active: step.expanded
        Component.onCompleted: body.setSource("ToolStepBody.qml", { row: step.row })
    }
}
