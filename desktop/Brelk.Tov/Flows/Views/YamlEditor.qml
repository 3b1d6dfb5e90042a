pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.FlowViews

// The flow's text with line numbers and YAML or JSON colouring ("{" first: JSON). In code mode
// the text follows the tab's SourceText; what the person types goes back into it. The editor writes
// the tab's text only when it differs, and never hands its own write back, so the caret stays.
// Colouring is set up the first time the text is shown in code mode and follows the text's form.
Item {
    id: editor

    required property FlowTabViewModel model
    property alias textArea: area
    property alias highlighter: colours
    // Set only while the editor itself writes the tab's text into the area.
    property bool writing: false

    function syncFromModel() {
        if (!editor.model) return
        // Out of code mode the area holds nothing: a flow's text (with whatever secrets a node
        // keeps) is read out only while it is shown.
        var text = editor.model.isCodeMode ? editor.model.sourceText : ""
        if (area.text !== text) {
            // The text the model already holds is not written back to it.
            editor.writing = true
            area.text = text
            editor.writing = false
        }
        if (editor.model.isCodeMode) colours.ensure(text)
    }

    onModelChanged: editor.syncFromModel()
    Component.onCompleted: editor.syncFromModel()
    Component.onDestruction: colours.dispose()

    // The tab's text and mode as they change.
    readonly property string source: editor.model ? editor.model.sourceText : ""
    readonly property bool codeMode: editor.model ? editor.model.isCodeMode : false
    onSourceChanged: editor.syncFromModel()
    onCodeModeChanged: editor.syncFromModel()

    // Scrolls the text so that the caret's line is in view.
    function showCursor() {
        var r = area.cursorRectangle
        if (r.y < flick.contentY) flick.contentY = r.y
        else if (r.y + r.height > flick.contentY + flick.height) flick.contentY = r.y + r.height - flick.height
    }

    FlowSyntaxHighlighter {
        id: colours
        document: area.textDocument
    }

    Rectangle {
        anchors.fill: parent
        color: BrelkPalette.background
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: gutter.width + area.implicitWidth
        contentHeight: area.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // A line shown under the text (its error) takes room: the caret's line stays in view.
        onHeightChanged: editor.showCursor()
        ScrollBar.vertical: ScrollBar {}
        ScrollBar.horizontal: ScrollBar {}

        Column {
            id: gutter
            objectName: "LineNumbers"
            width: Math.max(36, numberMetrics.advanceWidth * String(area.lineCount).length + 16)
            topPadding: area.topPadding
            Accessible.ignored: true
            Repeater {
                model: area.lineCount
                Text {
                    required property int index
                    width: gutter.width - 8
                    height: area.lineCount > 0 ? area.contentHeight / area.lineCount : 0
                    horizontalAlignment: Text.AlignRight
                    text: String(index + 1)
                    font: area.font
                    color: BrelkPalette.mutedText
                }
            }
        }
        TextMetrics {
            id: numberMetrics
            font: area.font
            text: "0"
        }

        TextEdit {
            id: area
            objectName: "YamlEditorText"
            x: gutter.width
            width: Math.max(flick.width - gutter.width, implicitWidth)
            padding: 10
            font: Fonts.monoFont(13)
            color: BrelkPalette.text
            selectionColor: BrelkPalette.brush("ActiveBrush")
            selectedTextColor: BrelkPalette.text
            textFormat: TextEdit.PlainText
            selectByMouse: true
            persistentSelection: true
            Accessible.role: Accessible.EditableText
            // Assistive tools' name of the editor; not a text the view shows.
            Accessible.name: "Flow text"
            onTextChanged: if (!editor.writing && editor.model && editor.model.isCodeMode) editor.model.sourceText = area.text
            onCursorRectangleChanged: editor.showCursor()
        }
    }
}
