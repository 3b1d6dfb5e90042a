import QtQuick
import Brelk.Theme
import Brelk.Sessions

// A system instruction, folded: one muted header line that says what it is ("System
// instruction", "Scheduled", or with the queue status while it waits), which opens on the
// instruction's text. The same look serves an instruction in the feed (`row`) and a queued one
// (`card`). Whether it is open lives in the row or card, so it stays open when rebuilt.
Item {
    id: instruction

    property FeedRowViewModel row: null
    property PendingCard card: null
    property SessionTabViewModel session: null

    readonly property string label: instruction.row ? instruction.row.label : instruction.card ? instruction.card.label : ""
    readonly property string text: instruction.row ? instruction.row.text : instruction.card ? instruction.card.text : ""
    readonly property string accessibleName: instruction.row ? instruction.row.accessibleName
                                                              : instruction.card ? instruction.card.accessibleName : ""

    function open(): bool {
        return instruction.row ? instruction.row.instructionExpanded
                               : instruction.card ? instruction.card.instructionExpanded : false;
    }
    function setOpen(expanded: bool) {
        if (instruction.row) instruction.row.instructionExpanded = expanded;
        else if (instruction.card) instruction.card.instructionExpanded = expanded;
    }

    implicitWidth: section.implicitWidth
    implicitHeight: section.implicitHeight

    TExpander {
        id: section
        objectName: "Instruction"
        // As wide as its header (or, open, its text), never wider than the row.
        width: Math.min(instruction.width,
                        Math.max(section.headerImplicitWidth,
                                 section.expanded ? body.implicitWidth + section.borderLeft + section.borderRight : 0))
        classes: ["feedSection", "instruction"]
        header: instruction.label
        headerClasses: ["muted", "feedMeta"]
        expanded: instruction.open()
        Accessible.name: instruction.accessibleName
        onExpandedChanged: instruction.setOpen(section.expanded)

        Item {
            id: body
            width: parent.width
            height: content.y + content.height + 6
            implicitWidth: content.implicitWidth + 20

            TSelectableText {
                id: content
                objectName: "InstructionText"
                x: 12
                y: 4
                width: body.width - 20
                text: instruction.text
                wrapMode: TextEdit.Wrap
            }
        }
    }
}
