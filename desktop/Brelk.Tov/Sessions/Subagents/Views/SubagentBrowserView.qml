pragma ComponentBehavior: Bound

import QtQuick
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.SubagentViews

// The running subagents of a session or subagent, in a "Subagents" section: Refresh list, the
// status while there is one, and a button per running subagent that opens its tab. Without a
// browser the section stays empty.
TExpander {
    id: section

    property SubagentBrowser browser: null

    objectName: "SubagentBrowser"
    classes: ["feedSection"]
    header: Tov.text("Subagents")
    Accessible.name: Tov.text("Subagents")
    // As wide as its header asks; the body takes the width it is given.
    implicitWidth: section.headerImplicitWidth
    Component.onCompleted: section.expanded = section.browser !== null && section.browser.expanded
    onExpandedChanged: if (section.browser !== null) section.browser.expanded = section.expanded

    Item {
        id: frame
        width: section.width
        height: Math.max(scroller.height, refresh.height) + 4

        Styled.Button {
            id: refresh
            objectName: "RefreshList"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.top: parent.top
            classes: ["quiet"]
            text: Tov.text("RefreshList")
            Accessible.name: refresh.text
            onClicked: if (section.browser !== null) section.browser.refresh()
        }

        Flickable {
            id: scroller
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: refresh.left
            anchors.top: parent.top
            height: Math.min(list.height, 150)
            contentHeight: list.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: list
                width: scroller.width

                TText {
                    objectName: "BrowserStatus"
                    width: list.width
                    classes: ["muted"]
                    text: section.browser !== null ? section.browser.status : ""
                    visible: text !== ""
                    wrapMode: Text.Wrap
                }

                Repeater {
                    model: section.browser !== null ? section.browser.children : []

                    // A press opens the subagent's tab.
                    Styled.Button {
                        id: entry
                        required property subagentInfoItem modelData
                        classes: ["quiet"]
                        text: entry.modelData.title
                        Accessible.name: entry.text
                        onClicked: if (section.browser !== null) section.browser.openChild(entry.modelData.id)
                    }
                }
            }
        }
    }
}
