import QtQuick
import Brelk.Theme
import Brelk.Sessions

// A notification the agent's background task left in the conversation: a step titled
// "Background task notification" that opens on the notice, one line per line. The notice text
// is made only while it is open.
Item {
    id: notice

    required property FeedRowViewModel row
    property SessionTabViewModel session: null

    implicitWidth: section.implicitWidth
    implicitHeight: section.implicitHeight

    TExpander {
        id: section
        objectName: "Notice"
        width: notice.width
        classes: ["feedSection", "toolStep", "backgroundNotice"]
        header: notice.row.label
        expanded: notice.row.backgroundNoticeExpanded
        Accessible.name: notice.row.accessibleName
        onExpandedChanged: notice.row.backgroundNoticeExpanded = section.expanded

        Item {
            width: parent.width
            height: content.y + content.height + 8

            TSelectableText {
                id: content
                objectName: "NoticeText"
                x: 26
                y: 4
                width: parent.width - 34
                text: notice.row.backgroundNoticeText
                wrapMode: TextEdit.Wrap
            }
        }
    }
}
