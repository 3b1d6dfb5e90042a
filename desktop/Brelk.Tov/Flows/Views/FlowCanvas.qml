pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelk.Theme
import Brelk.Navigation
import Brelk.FlowViews

// The node canvas of a flow tab: the dotted grid, then one content layer that the viewport's
// zoom scales and its location shifts (pan and zoom move only it), holding the nodes at their
// locations and the wires above them. One pointer area over everything routes presses:
// the breakpoint gutter toggles, a connector starts a wire, a node selects (Ctrl toggles)
// and drags (snapped to the grid, one drag-completed command at the end), the background pans
// (Shift draws a selection band), a right press on the background opens quick-add at the graph
// point, on a wire its menu. The wheel zooms about the pointer; Delete and Backspace remove
// the selection.
FocusScope {
    id: canvas

    required property FlowTabViewModel model
    readonly property FlowCanvasController controller: canvas.model.canvas as FlowCanvasController
    readonly property FlowObjectList nodes: canvas.controller.nodes
    readonly property FlowObjectList selectedNodes: canvas.controller.selectedNodes
    readonly property FlowObjectList connections: canvas.controller.connections
    readonly property real zoom: FlowGeometry.effectiveZoom(canvas.controller.viewportZoom)
    readonly property point viewport: canvas.controller.viewportLocation
    property alias contentLayer: content

    // What a gesture under way does: "", "drag", "pan", "band" or "wire".
    property string gesture: ""
    property point pressPoint
    property point lastPoint
    property var dragStarts: []
    property bool moved: false
    property FlowConnectorViewModel wireFrom
    property point wireEnd
    property FlowConnectionViewModel menuConnection

    Accessible.role: Accessible.Pane
    // Assistive tools' name of the canvas; not a text the view shows.
    Accessible.name: "Flow canvas"
    activeFocusOnTab: true

    // The graph point under a point of the canvas.
    function graphPoint(x: real, y: real): point {
        return FlowGeometry.graphPoint(canvas.viewport, canvas.controller.viewportZoom, Qt.point(x, y))
    }

    // What lies under a point of the canvas: {kind: "gutter" | "connector" | "node" | "wire" |
    // "canvas", node, connector, connection}. The glow around a node is no part of it.
    function hitAt(x: real, y: real): var {
        const g = canvas.graphPoint(x, y)
        const connector = canvas.connectorAt(g)
        if (connector) return { kind: "connector", connector: connector, node: connector.owner as FlowNodeViewModel }
        const nodeItem = nodeLayer.childAt(g.x, g.y) as FlowNodeContainerTheme
        if (nodeItem) {
            const inGutter = FlowGeometry.inGutter(Qt.point(g.x - nodeItem.x, g.y - nodeItem.y))
            return { kind: inGutter ? "gutter" : "node", node: nodeItem.item }
        }
        const wire = canvas.wireAt(g)
        if (wire) return { kind: "wire", connection: wire }
        return { kind: "canvas" }
    }

    function wireAt(g: point): FlowConnectionViewModel {
        const tolerance = 5 / canvas.zoom
        for (let i = canvas.connections.count - 1; i >= 0; --i) {
            const c = canvas.connections.get(i) as FlowConnectionViewModel
            const s = c.source as FlowConnectorViewModel
            const t = c.target as FlowConnectorViewModel
            if (s && t && FlowGeometry.nearWire(s.anchor, t.anchor, g, tolerance)) return c
        }
        return null
    }

    // The connector nearest a graph point within reach of its dot, or null.
    function connectorAt(g: point): FlowConnectorViewModel {
        const reach = FlowGeometry.connectorReach
        for (let n = 0; n < canvas.nodes.count; ++n) {
            const node = canvas.nodes.get(n) as FlowNodeViewModel
            for (const list of [node.input, node.output]) {
                for (let i = 0; i < list.count; ++i) {
                    const c = list.get(i) as FlowConnectorViewModel
                    if (Math.abs(c.anchor.x - g.x) <= reach && Math.abs(c.anchor.y - g.y) <= FlowGeometry.portRow / 2) return c
                }
            }
        }
        return null
    }

    function selectOnly(node: FlowNodeViewModel) {
        FlowSelection.only(canvas.controller, node)
    }

    // A press on the canvas; returns what it did: "breakpoint", "wire", "select", "toggle",
    // "pan", "band", "quickAdd", "wireMenu" or "" (nothing).
    function press(button: int, x: real, y: real, modifiers: int): string {
        canvas.forceActiveFocus()
        const hit = canvas.hitAt(x, y)
        canvas.pressPoint = Qt.point(x, y)
        canvas.lastPoint = Qt.point(x, y)
        canvas.moved = false
        if (button === Qt.LeftButton) {
            if (hit.kind === "gutter") {
                const toggle = hit.node.toggleBreakpointCommand as FlowUiCommand
                toggle.execute()
                return "breakpoint"
            }
            if (hit.kind === "connector") {
                canvas.wireFrom = hit.connector
                canvas.wireEnd = hit.connector.anchor
                canvas.gesture = "wire"
                return "wire"
            }
            if (hit.kind === "node") {
                if (modifiers & Qt.ControlModifier) {
                    FlowSelection.toggle(canvas.controller, hit.node)
                    return "toggle"
                }
                if (!hit.node.isSelected) canvas.selectOnly(hit.node)
                let starts = []
                for (let i = 0; i < canvas.selectedNodes.count; ++i) {
                    const n = canvas.selectedNodes.get(i) as FlowNodeViewModel
                    starts.push({ node: n, at: Qt.point(n.location.x, n.location.y) })
                }
                canvas.dragStarts = starts
                canvas.gesture = "drag"
                return "select"
            }
            canvas.gesture = (modifiers & Qt.ShiftModifier) ? "band" : "pan"
            return canvas.gesture
        }
        if (button === Qt.RightButton) {
            if (hit.kind === "wire") {
                canvas.menuConnection = hit.connection
                wireMenu.popup(canvas, x, y)
                return "wireMenu"
            }
            if (hit.kind !== "canvas") return ""
            const quickAdd = canvas.model.quickAdd as FlowQuickAddViewModel
            quickAdd.Open(canvas.graphPoint(x, y))
            return "quickAdd"
        }
        if (button === Qt.MiddleButton) {
            canvas.gesture = "pan"
            return "pan"
        }
        return ""
    }

    function move(x: real, y: real) {
        const dx = x - canvas.pressPoint.x, dy = y - canvas.pressPoint.y
        if (!canvas.moved && Math.abs(dx) < 3 && Math.abs(dy) < 3) return
        canvas.moved = true
        if (canvas.gesture === "drag") {
            for (const start of canvas.dragStarts)
                start.node.location = FlowGeometry.snap(Qt.point(start.at.x + dx / canvas.zoom, start.at.y + dy / canvas.zoom))
        } else if (canvas.gesture === "pan") {
            canvas.controller.viewportLocation = FlowGeometry.panned(canvas.viewport, canvas.controller.viewportZoom,
                                                                     Qt.point(x - canvas.lastPoint.x, y - canvas.lastPoint.y))
        } else if (canvas.gesture === "wire") {
            canvas.wireEnd = canvas.graphPoint(x, y)
        }
        canvas.lastPoint = Qt.point(x, y)
    }

    function release(x: real, y: real, modifiers: int) {
        const gesture = canvas.gesture
        canvas.gesture = ""
        if (gesture === "drag" && canvas.moved) {
            (canvas.controller.nodesDragCompletedCommand as FlowUiCommand).execute()
        } else if (gesture === "pan" && !canvas.moved && !(modifiers & Qt.ControlModifier)) {
            canvas.selectOnly(null)
        } else if (gesture === "band") {
            const band = FlowGeometry.band(canvas.graphPoint(canvas.pressPoint.x, canvas.pressPoint.y), canvas.graphPoint(x, y))
            for (let i = 0; i < nodeLayer.children.length; ++i) {
                const item = nodeLayer.children[i] as FlowNodeContainerTheme
                if (!item) continue
                const inside = FlowGeometry.intersects(band, Qt.rect(item.x, item.y, item.width, item.height))
                if (inside) FlowSelection.add(canvas.controller, item.item)
            }
        } else if (gesture === "wire") {
            const target = canvas.connectorAt(canvas.graphPoint(x, y))
            if (target && target !== canvas.wireFrom)
                (canvas.controller.connectCommand as FlowUiCommand).execute([canvas.wireFrom, target])
            canvas.wireFrom = null
        }
        canvas.dragStarts = []
    }

    function wheel(x: real, y: real, delta: real) {
        const zoom = canvas.controller.viewportZoom
        canvas.controller.viewportLocation = FlowGeometry.zoomedViewport(canvas.viewport, zoom, Qt.point(x, y), delta)
        canvas.controller.viewportZoom = FlowGeometry.zoomed(zoom, delta)
    }

    Keys.onPressed: (event) => {
        if ((event.key === Qt.Key_Delete || event.key === Qt.Key_Backspace) && canvas.selectedNodes.count > 0) {
            (canvas.controller.deleteSelectedCommand as FlowUiCommand).execute()
            event.accepted = true
        }
    }

    clip: true

    FlowGridDots {
        anchors.fill: parent
        viewport: canvas.viewport
        zoom: canvas.zoom
        color: "#FF20283A"
    }

    Item {
        id: content
        objectName: "CanvasContent"
        x: -canvas.viewport.x * canvas.zoom
        y: -canvas.viewport.y * canvas.zoom
        scale: canvas.zoom
        transformOrigin: Item.TopLeft
        width: 1; height: 1

        Item {
            id: nodeLayer
            objectName: "NodeLayer"
            Repeater {
                model: canvas.nodes
                delegate: FlowNodeContainerTheme {
                    required property QtObject modelData
                    item: modelData as FlowNodeViewModel
                    onActivated: canvas.selectOnly(item)
                }
            }
        }
        Item {
            id: wireLayer
            objectName: "WireLayer"
            Repeater {
                model: canvas.connections
                delegate: FlowConnectionTemplate {
                    required property QtObject modelData
                    connection: modelData as FlowConnectionViewModel
                }
            }
            FlowPendingWire {
                visible: canvas.gesture === "wire"
                from: canvas.wireFrom ? canvas.wireFrom.anchor : Qt.point(0, 0)
                to: canvas.wireEnd
                reversed: canvas.wireFrom ? canvas.wireFrom.isInput : false
            }
        }
    }

    Rectangle {
        objectName: "SelectionBand"
        visible: canvas.gesture === "band" && canvas.moved
        x: Math.min(canvas.pressPoint.x, canvas.lastPoint.x)
        y: Math.min(canvas.pressPoint.y, canvas.lastPoint.y)
        width: Math.abs(canvas.lastPoint.x - canvas.pressPoint.x)
        height: Math.abs(canvas.lastPoint.y - canvas.pressPoint.y)
        color: Qt.rgba(0.26, 0.39, 1, 0.12)
        border.color: BrelkPalette.accent
    }

    MouseArea {
        objectName: "CanvasPointer"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
        onPressed: (mouse) => { if (canvas.press(mouse.button, mouse.x, mouse.y, mouse.modifiers) === "") mouse.accepted = false }
        onPositionChanged: (mouse) => canvas.move(mouse.x, mouse.y)
        onReleased: (mouse) => canvas.release(mouse.x, mouse.y, mouse.modifiers)
        onWheel: (wheel) => canvas.wheel(wheel.x, wheel.y, wheel.angleDelta.y)
    }

    Menu {
        id: wireMenu
        MenuItem {
            text: Tov.text("Remove")
            onTriggered: (canvas.controller.removeConnectionCommand as FlowUiCommand).execute(canvas.menuConnection)
        }
    }
}
