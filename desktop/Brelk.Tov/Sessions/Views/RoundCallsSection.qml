pragma ComponentBehavior: Bound

import QtQuick
import Brelk.Theme
import Brelk.Sessions
import Brelk.SessionViews

// A finished round's intermediate calls folded into one "Intermediate calls" section whose
// open state lives in its item; inside, the rows and thoughts hang off a guide line.
TExpander {
    id: section

    required property RoundCalls calls
    required property SessionPanelController controller
    required property SessionTabViewModel session

    classes: ["feedSection", "roundCalls"]
    header: section.calls.accessibleName
    Accessible.name: section.calls.accessibleName

    Component.onCompleted: section.expanded = section.calls.isExpanded
    onExpandedChanged: {
        if (section.expanded && !section.calls.isExpanded) section.controller.feedExpanding()
        section.calls.isExpanded = section.expanded
    }

    Item {
        width: parent.width
        height: rows.height + 2

        Column {
            id: rows
            objectName: "RoundCallRows"
            width: parent.width

            Repeater {
                model: section.expanded ? section.calls.items : []
                delegate: Loader {
                    id: callItem
                    required property QtObject modelData
                    width: rows.width
                    // Made a few at a time between frames: a round of hundreds of calls opens
                    // without holding the window (and those who read it) until the last is made.
                    asynchronous: true
                    // A round's thoughts in their card, any other call as a feed row.
                    function load(thoughts: RoundThoughts) {
                        if (thoughts)
                            callItem.setSource(Qt.resolvedUrl("ThinkingCard.qml"),
                                               { thoughts: thoughts, controller: section.controller, nested: true })
                        else
                            callItem.setSource(Qt.resolvedUrl("FeedRowWrapper.qml"), {
                                row: callItem.modelData, session: section.session, nestedInCalls: true })
                    }
                    Component.onCompleted: callItem.load(callItem.modelData as RoundThoughts)
                }
            }
        }
        Rectangle {
            objectName: "GuideLine"
            x: 24
            width: 1
            height: rows.height
            color: BrelkPalette.border
        }
    }
}
