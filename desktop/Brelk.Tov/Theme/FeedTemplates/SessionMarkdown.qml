import QtQuick
import Brelk.Theme

// The markdown view of feed messages. For now it shows the markdown as plain, selectable,
// wrapping text.
TSelectableText {
    id: view

    property string markdown: ""

    objectName: "SessionMarkdown"
    text: view.markdown
    wrapMode: TextEdit.Wrap
}
