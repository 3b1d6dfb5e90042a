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
            Qt.callLater(step.reveal)
        }
    }
    onHeightChanged: if (step.revealing) Qt.callLater(step.reveal)
    function reveal() {
        for (let view = step.parent; view; view = view.parent) {
            if (view.objectName === "Feed" && typeof view.reveal === "function") {
                view.reveal(step)
                return
            }
        }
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
