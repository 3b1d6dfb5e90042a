/*
 * Each move is worked out from the positions saved at begin, so moveBy does nothing before begin
 * or after clear.
 */
#include "flow_node_drag.hpp"

#include "flow_canvas_geometry.hpp"
#include "flow_node_view_model.hpp"
#include "object_list.hpp"

namespace brelk::desktop {

void FlowNodeDrag::begin(QObject* nodes) {
    starts_.clear();
    const auto* list = qobject_cast<const ObjectListModel*>(nodes);
    if (!list) return;
    for (int i = 0; i < list->rowCount(); ++i)
        if (auto* node = qobject_cast<FlowNodeViewModel*>(list->get(i)))
            starts_.append({node, node->Location()});
}

void FlowNodeDrag::moveBy(double dx, double dy) {
    // The distance is added to the saved start, not to the current location, so rounding to the
    // grid does not build up.
    for (const Start& start : starts_)
        if (start.Node)
            start.Node->SetLocation(FlowCanvasGeometry::Snap(start.At + QPointF(dx, dy)));
}

void FlowNodeDrag::clear() { starts_.clear(); }

}  // namespace brelk::desktop
