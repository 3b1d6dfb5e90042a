pragma ComponentBehavior: Bound

import QtQuick
import Brelk.Theme
import Brelk.Sessions
import Brelk.SessionViews

// The thoughts of a round: a "Thinking" section whose open state lives in its item, with the
// thinking rows as muted selectable text that scrolls inside the card beyond 420 units.
TExpander {
    id: card

    required property RoundThoughts thoughts
    required property SessionPanelController controller
    // Inside a round's calls the body lines up under the round's heading.
    property bool nested: false

    classes: ["feedSection", "roundThoughts"]
    header: card.thoughts.accessibleName
    borderThickness: 1
    borderColor: BrelkPalette.border
    Accessible.name: card.thoughts.accessibleName

    Component.onCompleted: card.expanded = card.thoughts.isExpanded
    onExpandedChanged: {
        if (card.expanded && !card.thoughts.isExpanded) card.controller.feedExpanding()
        card.thoughts.isExpanded = card.expanded
    }

    Flickable {
        id: scroller
        objectName: "ThoughtsScroller"
        x: card.nested ? 31 : 0
        width: parent.width - (card.nested ? 32 : 0)
        height: Math.min(420, column.implicitHeight)
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick

        Column {
            id: column
            width: scroller.width

            Repeater {
                model: card.thoughts.rows
                delegate: TSelectableText {
                    id: thought
                    required property FeedRowViewModel modelData
                    x: 26
                    width: column.width - 26 - 8
                    topPadding: 2
                    bottomPadding: 6
                    color: BrelkPalette.mutedText
                    text: thought.modelData.text
                    wrapMode: TextEdit.Wrap
                }
            }
        }
    }
}
