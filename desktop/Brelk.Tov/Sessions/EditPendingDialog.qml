import QtQuick
import QtQuick.Controls
import Brelk as Styled
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Sessions

// The editor of a queued message, modal over the session's window. Its model is an
// EditPendingDialogModel: Save sends the text and closes unless the host refuses, Cancel and
// Escape close without sending. The style's buttons answer the accessibility Press as a click.
Window {
    id: dialog

    required property EditPendingDialogModel model

    title: dialog.model.texts.title
    width: 460
    height: content.implicitHeight + 36
    minimumWidth: 460
    maximumWidth: 460
    modality: Qt.WindowModal
    flags: Qt.Dialog
    color: BrelkPalette.surface

    TWindowFrame {}

    Component.onCompleted: {
        editor.forceActiveFocus()
        editor.cursorPosition = editor.length
    }

    Shortcut {
        sequence: "Escape"
        onActivated: dialog.model.cancel()
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.margins: 18
        spacing: 10
        enabled: !dialog.model.busy

        TText {
            classes: ["heading"]
            text: dialog.model.texts.heading
            Layout.fillWidth: true
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.minimumHeight: 80
            Layout.maximumHeight: 220
            Layout.preferredHeight: Math.max(80, Math.min(220, editor.implicitHeight))

            TextArea {
                id: editor

                objectName: "Editor"
                text: dialog.model.text
                wrapMode: TextEdit.Wrap
                onTextChanged: dialog.model.text = text
                Keys.onEscapePressed: dialog.model.cancel()
                Accessible.role: Accessible.EditableText
                Accessible.name: dialog.model.texts.editor
            }
        }

        Repeater {
            model: dialog.model.message.attachments

            TText {
                required property queuedAttachmentItem modelData

                classes: ["muted"]
                text: modelData.name
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        TText {
            objectName: "ErrorText"
            classes: ["error"]
            text: dialog.model.errorText
            visible: dialog.model.errorText.length > 0
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Accessible.name: text
            Accessible.description: text
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Styled.Button {
                objectName: "CancelButton"
                text: dialog.model.texts.cancel
                onClicked: dialog.model.cancel()
                Accessible.role: Accessible.Button
                Accessible.name: text
            }

            Styled.Button {
                objectName: "SaveButton"
                classes: ["primary"]
                text: dialog.model.texts.save
                enabled: dialog.model.canSave
                onClicked: dialog.model.save()
                Accessible.role: Accessible.Button
                Accessible.name: text
            }
        }
    }
}
