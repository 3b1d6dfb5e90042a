import QtQuick
import Brelk.Theme

// One line of a diff: a selectable text block (its classes "mono", "diffCaption", ... apply)
// whose background follows its text: green for an added line, red for a removed one.
TSelectableText {
    id: line

    background: line.text.startsWith("+") ? "#234B36" : line.text.startsWith("-") ? "#582E38" : "transparent"
}
