import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation

// Asks what to do with tabs whose files have unsaved changes. `decided` carries the answer once:
// 0 cancel (also Escape or closing the window), 1 save, 2 discard the changes.
Window {
    id: dialog

    property var titles: []
    property bool answered: false

    signal decided(int decision)

    function answer(decision: int) {
        if (dialog.answered) return
        dialog.answered = true
        dialog.decided(decision)
        dialog.close()
    }

    title: Tov.text("UnsavedChangesTitle")
    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: BrelkPalette.background

    TWindowFrame {}
    width: 440
    minimumWidth: 440
    maximumWidth: 440
    height: content.implicitHeight + 40
    minimumHeight: dialog.height
    maximumHeight: dialog.height

    onClosing: if (!dialog.answered) { dialog.answered = true; dialog.decided(0) }

    Item {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: dialog.answer(0)

        ColumnLayout {
            id: content
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12

            TText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Tov.text("UnsavedChangesMessage")
            }
            TText {
                objectName: "Titles"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                classes: ["muted"]
                text: dialog.titles.join("\n")
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Styled.Button {
                    objectName: "Cancel"
                    text: Tov.text("Cancel")
                    onClicked: dialog.answer(0)
                }
                Styled.Button {
                    objectName: "Discard"
                    text: Tov.text("DiscardChanges")
                    onClicked: dialog.answer(2)
                }
                Styled.Button {
                    objectName: "Save"
                    classes: ["primary"]
                    text: Tov.text("Save")
                    onClicked: dialog.answer(1)
                }
            }
        }
    }
}
