import QtQuick
import Brelk.Theme
import Brelk.BoardViews

// One peer message as a card: its number, the DM or Channel badge (DM in the question
// colour), the route (sender, and for a direct message " → " and the target) and the local
// time, then the body as selectable plain text. Named by its route.
TBorder {
    id: row

    required property peerMessageItem item

    classes: ["card"]
    implicitHeight: body.implicitHeight + paddingTop + paddingBottom + borderTop + borderBottom
    Accessible.role: Accessible.ListItem
    Accessible.name: row.item.routeLabel
    Accessible.description: row.item.body

    Column {
        id: body
        width: parent.width
        spacing: 4

        Flow {
            width: parent.width
            spacing: 8

            TText {
                objectName: "messageNumber"
                classes: ["muted"]
                text: row.item.idText
                font: Fonts.monoFont(11)
                height: 22
                verticalAlignment: Text.AlignVCenter
            }
            BoardBadge {
                objectName: "messageBadge"
                y: 1
                text: row.item.badge
                classes: row.item.isDirect ? ["asking"] : []
                mono: false
            }
            TText {
                objectName: "route"
                text: row.item.routeLabel
                font: Fonts.interfaceFont(12, 600)
                wrapMode: Text.Wrap
                width: Math.min(implicitWidth, body.width)
                height: Math.max(22, implicitHeight)
                verticalAlignment: Text.AlignVCenter
            }
            TText {
                objectName: "time"
                classes: ["muted"]
                text: row.item.timeLabel
                font: Fonts.monoFont(11)
                height: 22
                verticalAlignment: Text.AlignVCenter
            }
        }

        TSelectableText {
            objectName: "body"
            width: parent.width
            text: row.item.body
            wrapMode: TextEdit.Wrap
            Accessible.name: row.item.body
        }
    }
}
