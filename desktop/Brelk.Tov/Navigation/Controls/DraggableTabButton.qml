import QtQuick
import QtQuick.Controls
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation

// The clickable header of a tab that can be dragged along the strip: a left-button mouse
// press that moves five units sideways becomes a drag, which marks the edge of the tab header
// under the pointer where the tab would land; the release over a header asks to move the tab
// there (moveRequested), a release over nothing changes nothing. Touch and pen only click.
Styled.Button {
    id: button

    // The tab shown (a TabViewModel), its position, and the strip of TabHeader delegates.
    property TabViewModel tab: null
    property int tabIndex: -1
    property ListView strip: null
    // The strip's content item, which holds its headers.
    property Item stripContent: null

    property bool pressedForDrag: false
    property real dragStartX: 0
    property bool dragging: false
    property TabHeader markedHeader: null

    signal moveRequested(QtObject dragged, QtObject target)

    classes: ["tab"]
    text: button.tab ? button.tab.titleText : ""
    Accessible.name: button.tab ? button.tab.accessibleName : ""
    // The caption as shown, with its marks (a modified file's "● ").
    Accessible.description: button.tab ? button.tab.titleText : ""
    ToolTip.text: button.tab ? button.tab.tip : ""
    ToolTip.visible: hovered && !button.dragging && ToolTip.text !== ""
    down: mouse.pressed && !button.dragging

    function headerAt(x: real, y: real): TabHeader {
        const strip = button.strip
        const content = button.stripContent
        if (!strip || !content) return null
        const at = mouse.mapToItem(content, x, y)
        return strip.itemAt(at.x, at.y) as TabHeader
    }
    function clearMark() {
        const marked = button.markedHeader
        if (marked) marked.markDrop("")
        button.markedHeader = null
    }
    function updateMark(x: real, y: real) {
        const header = button.headerAt(x, y)
        if (header !== button.markedHeader) button.clearMark()
        if (!header || !header.tab || header.tab === button.tab) return
        const edge = TabDragRules.dropEdge(button.tabIndex, header.tabIndex)
        if (edge === "") return
        button.markedHeader = header
        header.markDrop(edge)
    }
    function endDrag() {
        button.clearMark()
        button.pressedForDrag = false
        button.dragging = false
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        hoverEnabled: true
        // The strip would take a sideways drag over as a flick.
        preventStealing: true
        onPressed: event => {
            button.pressedForDrag = event.source === Qt.MouseEventNotSynthesized
            button.dragStartX = event.x
        }
        onPositionChanged: event => {
            if (button.pressedForDrag && !button.dragging && TabDragRules.isDrag(button.dragStartX, event.x))
                button.dragging = true
            if (button.dragging) button.updateMark(event.x, event.y)
        }
        onReleased: event => {
            const dropped = button.dragging
            const header = dropped ? button.headerAt(event.x, event.y) : null
            button.endDrag()
            if (!dropped) {
                button.clicked()
                return
            }
            if (header && header.tab && button.tab && header.tab !== button.tab)
                button.moveRequested(button.tab, header.tab)
        }
        onCanceled: button.endDrag()
    }
}
