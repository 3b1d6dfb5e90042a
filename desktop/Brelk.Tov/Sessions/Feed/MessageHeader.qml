import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions

// The first line of a message row (a prompt, hook feedback, a reply): the title, trimmed with an
// ellipsis when it does not fit, then the time and the copy button, which shows only on rows
// that can be copied (prompts and non-empty replies).
Item {
    id: header

    required property FeedRowViewModel row

    implicitWidth: line.implicitWidth
    implicitHeight: line.implicitHeight

    RowLayout {
        id: line
        width: header.width
        spacing: 8

        TText {
            objectName: "HeaderTitle"
            Layout.fillWidth: true
            classes: ["heading"]
            text: header.row.label
            elide: Text.ElideRight
        }
        RowLayout {
            spacing: 6

            TText {
                objectName: "HeaderTime"
                classes: ["muted"]
                font: Fonts.interfaceFont(11)
                text: header.row.messageTime
            }
            CopyMessageButton {
                objectName: "CopyMessage"
                text: header.row.copyText
                label: header.row.copyActionLabel
                visible: header.row.canCopy
            }
        }
    }
}
