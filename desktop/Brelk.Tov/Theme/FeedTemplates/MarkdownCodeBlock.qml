import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation

// One code block of a rendered message: its code as wrapping monospaced text, selectable, with
// a copy button above that copies exactly the code.
Item {
    id: block

    property string code: ""
    // What the copy button copies when it is not the code shown: a long block comes in pieces,
    // and the first one's button copies the whole block.
    property string copyText: ""
    // A piece of a long block after its first: it goes on from the piece above, without a button.
    property bool continued: false
    // The block's last line break is its end, not an empty line.
    readonly property string shownCode: block.code.endsWith("\n") ? block.code.slice(0, -1) : block.code

    objectName: "MarkdownCodeBlock"
    implicitHeight: frame.implicitHeight + 8

    Rectangle {
        id: frame

        y: 4
        width: block.width
        implicitHeight: rows.implicitHeight + 20
        radius: 6
        color: BrelkPalette.background
        border.color: BrelkPalette.border
        border.width: 1

        ColumnLayout {
            id: rows

            x: 10
            y: 10
            width: frame.width - 20
            spacing: 6

            CopyMessageButton {
                objectName: "CopyCodeBlock"
                Layout.alignment: Qt.AlignRight
                visible: !block.continued
                text: block.copyText !== "" ? (block.copyText.endsWith("\n") ? block.copyText.slice(0, -1) : block.copyText)
                                            : block.shownCode
                label: Tov.text("CopyCodeBlock")
            }
            TSelectableText {
                objectName: "Code"
                Layout.fillWidth: true
                text: block.shownCode
                wrapMode: TextEdit.Wrap
                font: Fonts.monoFont(13)
                color: BrelkPalette.text
            }
        }
    }
}
