pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.TextFileViews

// The view of a text file tab: a toolbar with Save, Reload and the status line over the editor
// with its line numbers. Ctrl+S (and only Ctrl with S) saves. A file that cannot be opened shows
// only "Could not open file: ..." in place of the editor.
Item {
    id: view

    required property TextFileTabViewModel model
    readonly property alias controller: controller
    readonly property alias editor: editor

    objectName: "TextFileView"
    implicitWidth: 800
    implicitHeight: 600

    function save() {
        controller.save(editor.text, editor.cursorPosition);
    }

    TextFileViewController {
        id: controller
        tab: view.model
        onTextReady: (text, caret) => {
            editor.text = text;
            editor.cursorPosition = Math.min(caret, editor.length);
        }
    }

    onModelChanged: controller.display()
    Component.onCompleted: controller.display()
    Component.onDestruction: controller.reset(editor.text, editor.cursorPosition)

    Rectangle {
        anchors.fill: parent
        color: BrelkPalette.background
    }

    RowLayout {
        id: toolbar
        visible: controller.failureText === ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 6
        spacing: 8

        Styled.Button {
            objectName: "SaveFileButton"
            text: Tov.text("Save")
            Accessible.name: Tov.text("Save")
            enabled: controller.ready && !controller.busy
            onClicked: view.save()
        }
        Styled.Button {
            objectName: "ReloadFileButton"
            text: Tov.text("Reload")
            Accessible.name: Tov.text("Reload")
            enabled: controller.ready && !controller.busy
            onClicked: controller.reload()
        }
        TText {
            objectName: "SaveStatus"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            classes: ["error"]
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            text: controller.statusText
        }
    }

    ScrollView {
        id: scroller
        visible: controller.failureText === ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: toolbar.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 6
        clip: true

        Flickable {
            id: flick
            contentWidth: gutter.width + editor.implicitWidth
            contentHeight: Math.max(editor.implicitHeight, flick.height)
            boundsBehavior: Flickable.StopAtBounds

            Rectangle {
                id: gutter
                width: numbers.width + 16
                height: flick.contentHeight
                color: BrelkPalette.surface

                Column {
                    id: numbers
                    x: 8
                    width: metrics.advanceWidth("0") * Math.max(2, String(editor.lineCount).length)
                    y: editor.topPadding
                    Repeater {
                        model: editor.lineCount
                        Text {
                            required property int index
                            width: numbers.width
                            height: metrics.lineSpacing
                            horizontalAlignment: Text.AlignRight
                            font: editor.font
                            color: BrelkPalette.mutedText
                            text: index + 1
                            Accessible.ignored: true
                        }
                    }
                }
            }

            FontMetrics {
                id: metrics
                font: editor.font
            }

            TextEdit {
                id: editor
                objectName: "TextFileEditor"
                x: gutter.width
                width: Math.max(implicitWidth, flick.width - gutter.width)
                height: Math.max(implicitHeight, flick.height)
                leftPadding: 6
                topPadding: 4
                readOnly: !controller.ready
                selectByMouse: true
                persistentSelection: true
                wrapMode: TextEdit.NoWrap
                textFormat: TextEdit.PlainText
                font: Fonts.monoFont(13)
                color: BrelkPalette.text
                selectionColor: BrelkPalette.active
                selectedTextColor: BrelkPalette.text
                focus: true
                Accessible.role: Accessible.EditableText
                Accessible.name: controller.title
                onTextChanged: controller.track(editor.text, editor.cursorPosition)
                onCursorPositionChanged: controller.track(editor.text, editor.cursorPosition)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_S && event.modifiers === Qt.ControlModifier) {
                        event.accepted = true;
                        view.save();
                    }
                }
            }
        }
    }

    TText {
        objectName: "OpenFailure"
        visible: controller.failureText !== ""
        anchors.fill: parent
        anchors.margins: 16
        wrapMode: Text.Wrap
        text: controller.failureText
    }
}
