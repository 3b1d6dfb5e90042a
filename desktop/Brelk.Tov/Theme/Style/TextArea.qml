pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

T.TextArea {
    id: control

    property var classes: []
    readonly property ControlLook look: ControlLook { control: control; kind: "TextBox"; classes: control.classes }
    readonly property ControlLook borderLook: ControlLook { control: control; kind: "TextBox"; classes: control.classes; part: "PART_BorderElement" }

    implicitWidth: Math.max(200, control.contentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.look.style.minHeight,
                             control.contentHeight + control.topPadding + control.bottomPadding)
    leftPadding: control.look.style.paddingLeft
    topPadding: control.look.style.paddingTop
    rightPadding: control.look.style.paddingRight
    bottomPadding: control.look.style.paddingBottom
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    font: Fonts.interfaceFont(control.look.style.fontSize)
    color: control.look.style.foreground
    placeholderTextColor: BrelkPalette.mutedText
    selectionColor: BrelkPalette.accent
    selectedTextColor: BrelkPalette.text

    Accessible.name: control.placeholderText

    cursorDelegate: Rectangle {
        width: 1
        color: control.look.style.caretColor
        visible: control.activeFocus && control.cursorVisible
    }

    Text {
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        text: control.placeholderText
        textFormat: Text.PlainText
        font: control.font
        color: control.placeholderTextColor
        visible: !control.length && !control.preeditText
        elide: Text.ElideRight
    }

    background: FieldFace {
        look: control.look
        partLook: control.borderLook
    }
}
