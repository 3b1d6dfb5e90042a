/*
 * Changes a node's selected flag and the controller's list of selected nodes in one step, flag
 * first. The invokable methods cast the objects QML passes and hand over to the static ones.
 */
#include "flow_selection.hpp"

#include "flow_canvas_controller.hpp"
#include "flow_node_view_model.hpp"

namespace brelk::desktop {

void FlowSelection::Only(FlowCanvasController& canvas, FlowNodeViewModel* node) {
    for (auto* each : canvas.Nodes().toVector()) each->SetIsSelected(each == node);
    auto& selected = canvas.SelectedNodes();
    // Clicking the node that is already the only one selected leaves the list untouched, so it
    // reports no change.
    if (selected.size() == 1 && selected.at(0) == node) return;
    selected.clear();
    if (node) selected.append(node);
}

void FlowSelection::Toggle(FlowCanvasController& canvas, FlowNodeViewModel& node) {
    const bool select = !node.IsSelected();
    node.SetIsSelected(select);
    if (select)
        canvas.SelectedNodes().append(&node);
    else
        canvas.SelectedNodes().remove(&node);
}

void FlowSelection::Add(FlowCanvasController& canvas, FlowNodeViewModel& node) {
    // Both the flag and the list must already hold the node; a flag set elsewhere without a list
    // entry still gets its entry here.
    if (node.IsSelected() && canvas.SelectedNodes().indexOf(&node) >= 0) return;
    node.SetIsSelected(true);
    canvas.SelectedNodes().append(&node);
}

void FlowSelection::AddWithin(FlowCanvasController& canvas, QRectF band) {
    // Nodes already selected keep their place in the list.
    for (auto* node : canvas.Nodes().toVector())
        if (band.intersects(node->DrawnFrame())) Add(canvas, *node);
}

void FlowSelection::only(QObject* canvas, QObject* node) const {
    // A node that is null or of another type clears the selection here, while toggle and add
    // ignore it.
    if (auto* c = qobject_cast<FlowCanvasController*>(canvas))
        Only(*c, qobject_cast<FlowNodeViewModel*>(node));
}

void FlowSelection::toggle(QObject* canvas, QObject* node) const {
    auto* c = qobject_cast<FlowCanvasController*>(canvas);
    auto* n = qobject_cast<FlowNodeViewModel*>(node);
    if (c && n) Toggle(*c, *n);
}

void FlowSelection::add(QObject* canvas, QObject* node) const {
    auto* c = qobject_cast<FlowCanvasController*>(canvas);
    auto* n = qobject_cast<FlowNodeViewModel*>(node);
    if (c && n) Add(*c, *n);
}

void FlowSelection::addWithin(QObject* canvas, QRectF band) const {
    if (auto* c = qobject_cast<FlowCanvasController*>(canvas)) AddWithin(*c, band);
}

}  // namespace brelk::desktop
