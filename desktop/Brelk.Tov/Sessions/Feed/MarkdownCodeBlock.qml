import QtQuick
import Brelk.Theme
import Brelk.Navigation

// One code block of a rendered message: the language its fence names at its top left, its code
// as wrapping monospaced text, selectable, with a copy button at its top right that copies
// exactly the code.
Item {
    id: block

    property string code: ""
    // What the copy button copies when it is not the code shown: a long block comes in pieces,
    // and the first one's button copies the whole block.
    property string copyText: ""
    // A piece of a long block after its first: it goes on from the piece above, without a button.
    property bool continued: false
    // The language the fence names, shown at the block's top left; empty: no label.
    property string language: ""
    // The block's last line break is its end, not an empty line.
    readonly property string shownCode: block.code.endsWith("\n") ? block.code.slice(0, -1) : block.code

    objectName: "MarkdownCodeBlock"
    // A piece after the first continues the frame above it.
    implicitHeight: frame.implicitHeight + (block.continued ? 0 : 4) + 4

    Rectangle {
        id: frame

        y: block.continued ? 0 : 4
        width: block.width
        implicitHeight: code.y + code.implicitHeight + 10
        radius: block.continued ? 0 : 6
        color: BrelkPalette.background
        border.color: BrelkPalette.border
        border.width: 1

        // The code starts on the frame's first line; the copy button sits at its top right,
        // the code's lines wrapping short of it.
        TText {
            id: languageLabel

            objectName: "CodeLanguage"
            visible: block.language !== "" && !block.continued
            x: 10
            y: 8
            classes: ["muted"]
            text: block.language
            font: Fonts.interfaceFont(11)
            Accessible.name: text
        }
        TSelectableText {
            id: code

            objectName: "Code"
            x: 10
            y: languageLabel.visible ? languageLabel.y + languageLabel.implicitHeight + 4 : 10
            width: frame.width - 20
            rightPadding: copy.visible ? copy.width + 6 : 0
            text: block.shownCode
            wrapMode: TextEdit.Wrap
            font: Fonts.monoFont(13)
            color: BrelkPalette.text
        }
        CopyMessageButton {
            id: copy

            objectName: "CopyCodeBlock"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 6
            anchors.rightMargin: 6
            visible: !block.continued
            text: block.copyText !== "" ? (block.copyText.endsWith("\n") ? block.copyText.slice(0, -1) : block.copyText)
                                        : block.shownCode
            label: Tov.text("CopyCodeBlock")
        }
    }
}
