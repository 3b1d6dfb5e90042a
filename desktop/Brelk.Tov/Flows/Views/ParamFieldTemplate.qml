import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.FlowViews

// One parameter of the inspected node with the editor of its kind: a check box (the label as
// its text, the description only as its tooltip), or a label row with the required "*" over a
// drop-down list, a multi-line box or a one-line box (for secrets one that holds only the mask),
// and the description.
// Every edit goes to the field at once; a hidden field takes no room. Only the editor the field
// uses holds its value: the others stay empty, so a secret's text is in no box but its mask.
Column {
    id: f

    required property FlowParamFieldViewModel field

    spacing: 3
    bottomPadding: 8
    visible: f.field.isVisible

    // The row of the field's value among its choices, or -1.
    function indexOfChoice(): int {
        var choices = f.field.choices
        for (var i = 0; i < choices.length; ++i)
            if (choices[i] === f.field.value) return i
        return -1
    }
    height: f.visible ? implicitHeight : 0

    CheckBox {
        objectName: "BoolEditor"
        visible: f.field.isBool
        width: f.width
        text: f.field.label
        checked: f.field.boolValue
        font: Fonts.interfaceFont(12)
        ToolTip.text: f.field.description
        ToolTip.visible: hovered && f.field.hasDescription
        Accessible.name: f.field.label
        onToggled: f.field.boolValue = checked
    }

    Column {
        objectName: "Editors"
        visible: !f.field.isBool
        width: f.width
        spacing: 3

        Row {
            spacing: 4
            TText {
                text: f.field.label
                font: Fonts.interfaceFont(12, 500)
            }
            TText {
                objectName: "RequiredMark"
                visible: f.field.isRequired
                text: "*"
                color: BrelkPalette.brush("QuestionBrush")
                font: Fonts.interfaceFont(12, 500)
                Accessible.ignored: true
            }
        }
        ComboBox {
            objectName: "ChoiceEditor"
            visible: f.field.isChoice
            width: parent.width
            model: f.field.choices
            currentIndex: f.indexOfChoice()
            ToolTip.text: f.field.description
            ToolTip.visible: hovered && f.field.hasDescription
            Accessible.name: f.field.label
            onActivated: (index) => f.field.value = f.field.choices[index]
        }
        ScrollView {
            visible: f.field.isMultiline
            width: parent.width
            height: Math.min(160, Math.max(68, multi.implicitHeight))
            TextArea {
                id: multi
                objectName: "MultilineEditor"
                text: f.field.isMultiline ? f.field.value : ""
                wrapMode: TextEdit.Wrap
                font: Fonts.monoFont(12)
                ToolTip.text: f.field.description
                ToolTip.visible: hovered && f.field.hasDescription
                Accessible.name: f.field.label
                onTextChanged: if (f.field.isMultiline && f.field.value !== text) f.field.value = text
            }
        }
        TextField {
            id: plain
            objectName: "TextEditor"
            readonly property bool used: f.field.isText && f.field.passwordChar.length === 0
            visible: plain.used
            width: parent.width
            text: plain.used ? f.field.value : ""
            font: Fonts.interfaceFont(12)
            ToolTip.text: f.field.description
            ToolTip.visible: hovered && f.field.hasDescription
            Accessible.name: f.field.label
            onTextEdited: if (plain.used && f.field.value !== text) f.field.value = text
        }
        // A secret's box holds only its mask characters, so its accessible text is no secret.
        TSecretField {
            objectName: "SecretEditor"
            visible: f.field.isText && f.field.passwordChar.length > 0
            width: parent.width
            dot: f.field.passwordChar.length > 0 ? f.field.passwordChar : "\u2022"
            secret: visible ? f.field.value : ""
            font: Fonts.interfaceFont(12)
            ToolTip.text: f.field.description
            ToolTip.visible: hovered && f.field.hasDescription
            Accessible.name: f.field.label
            onSecretEdited: (secret) => { if (f.field.value !== secret) f.field.value = secret }
        }
        TText {
            objectName: "DescriptionLine"
            visible: f.field.hasDescription
            width: parent.width
            classes: ["muted"]
            text: f.field.description
            font: Fonts.interfaceFont(11)
            wrapMode: Text.Wrap
        }
    }
}
