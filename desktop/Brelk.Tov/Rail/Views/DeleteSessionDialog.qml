import QtQuick
import QtQuick.Controls
import Brelk as Styled
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation

// Asks before a session leaves the rail. `decided` carries the answer once: 0 keep it (Cancel,
// Escape or closing the window), 1 archive it, 2 archive it and do not ask again.
Window {
    id: dialog

    property string itemTitle: ""
    property bool answered: false

    signal decided(int decision)

    function answer(decision: int) {
        if (dialog.answered) return
        dialog.answered = true
        dialog.decided(decision)
        dialog.close()
    }

    title: Tov.text("ArchivePrompt")
    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: BrelkPalette.background

    TWindowFrame {}
    width: 380
    minimumWidth: 380
    maximumWidth: 380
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
                objectName: "Heading"
                Layout.fillWidth: true
                classes: ["heading"]
                wrapMode: Text.Wrap
                // The title is put in as it is, never read for placeholders.
                text: Tov.text("ArchiveNamedPrompt").replace("{0}", () => dialog.itemTitle)
            }
            TText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Tov.text("ArchiveRestoreHint")
            }
            CheckBox {
                id: skipConfirmation
                objectName: "SkipConfirmation"
                text: Tov.text("ArchiveDontAskAgain")
                focus: true
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                Styled.Button {
                    objectName: "Cancel"
                    text: Tov.text("Cancel")
                    Accessible.name: text
                    onClicked: dialog.answer(0)
                }
                Styled.Button {
                    objectName: "Archive"
                    classes: ["primary"]
                    text: Tov.text("Archive")
                    Accessible.name: text
                    onClicked: dialog.answer(skipConfirmation.checked ? 2 : 1)
                }
            }
        }
    }
}
