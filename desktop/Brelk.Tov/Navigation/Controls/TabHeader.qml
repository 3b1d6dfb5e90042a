import QtQuick
import Brelk.Theme
import Brelk.Navigation

// The frame of one tab in the strip: the active look, the drop mark a dragged tab sets on its
// left or right edge, and bringing itself into view when its tab becomes active (after the
// layout that follows the activation).
Item {
    id: header

    // The tab shown (a TabViewModel) and its position in the strip.
    property TabViewModel tab: null
    property int tabIndex: -1
    property bool isActive: false
    // "left", "right" or "" while no drop is pending.
    property string dropEdge: ""
    default property alias content: holder.data

    // Marks the edge a dragged tab would land on: "left", "right", or "" for none.
    function markDrop(edge: string) {
        header.dropEdge = edge
    }
    function revealIfActive() {
        if (!header.isActive) return
        let item = header.parent
        while (item && (item as Flickable) === null) item = item.parent
        const flick = item as Flickable
        if (!flick) return
        const at = header.mapToItem(flick.contentItem, 0, 0)
        if (at.x < flick.contentX) flick.contentX = at.x
        else if (at.x + header.width > flick.contentX + flick.width) flick.contentX = at.x + header.width - flick.width
    }

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    onIsActiveChanged: if (header.isActive) revealLater.restart()

    // Brings the header into view once the layout that follows the activation has run.
    Timer {
        id: revealLater
        interval: 0
        onTriggered: header.revealIfActive()
    }

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: header.isActive ? BrelkPalette.active : "transparent"
    }
    Rectangle {
        visible: header.isActive
        anchors.bottom: parent.bottom
        width: parent.width
        height: 2
        color: BrelkPalette.accent
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        objectName: "DropMark"
        visible: header.dropEdge !== ""
        x: header.dropEdge === "right" ? header.width - width : 0
        width: 3
        height: header.height
        color: BrelkPalette.accent
    }
}
