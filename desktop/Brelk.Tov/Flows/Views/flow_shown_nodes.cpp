#include "flow_shown_nodes.hpp"

#include <QHash>
#include <vector>

#include "flow_canvas_geometry.hpp"

namespace brelk::desktop {

FlowShownNodes::FlowShownNodes(QObject* parent) : QObject(parent), shown_(this) {}

void FlowShownNodes::setFrames(FlowNodeFrames* value) {
    if (frames_ == value) return;
    for (const auto& connection : std::as_const(frame_connections_)) disconnect(connection);
    frame_connections_.clear();
    frames_ = value;
    if (frames_) {
        frame_connections_ << connect(frames_, &FlowNodeFrames::nodesChanged, this, &FlowShownNodes::Rebuild)
                           << connect(frames_, &FlowNodeFrames::nodeChanged, this, &FlowShownNodes::Recheck);
    }
    emit framesChanged();
    Follow(true);
}

void FlowShownNodes::setViewport(QPointF value) {
    if (viewport_ == value) return;
    viewport_ = value;
    emit viewportChanged();
    Follow(false);
}

void FlowShownNodes::setZoom(double value) {
    if (zoom_ == value) return;
    zoom_ = value;
    emit zoomChanged();
    Follow(false);
}

void FlowShownNodes::setViewSize(QSizeF value) {
    if (view_size_ == value) return;
    view_size_ = value;
    emit viewSizeChanged();
    Follow(false);
}

void FlowShownNodes::setMargin(double value) {
    if (margin_ == value) return;
    margin_ = value;
    emit marginChanged();
    Follow(true);
}

QRectF FlowShownNodes::View() const {
    const double zoom = FlowCanvasGeometry::EffectiveZoom(zoom_);
    return {viewport_, view_size_ / zoom};
}

void FlowShownNodes::Follow(bool always) {
    const QRectF view = View();
    const double zoom = FlowCanvasGeometry::EffectiveZoom(zoom_);
    const double margin = margin_ / zoom;
    // Zoomed in a long way from where the list was made, it holds far more than the view: made
    // again for the view.
    const bool loose = area_.width() > view.width() + 4 * margin || area_.height() > view.height() + 4 * margin;
    if (!always && !loose && area_.contains(view)) return;
    area_ = view.adjusted(-margin, -margin, margin, margin);
    Rebuild();
}

bool FlowShownNodes::Reaches(const FlowNodeViewModel& node) const {
    return node.DrawnFrame().adjusted(-kOutline, -kOutline, kOutline, kOutline).intersects(area_);
}

void FlowShownNodes::Rebuild() {
    std::vector<FlowNodeViewModel*> wanted;
    QHash<const FlowNodeViewModel*, int> order;
    if (ObjectListModel* all = frames_ ? frames_->nodes() : nullptr) {
        for (std::size_t i = 0; i < all->size(); ++i) {
            auto* node = qobject_cast<FlowNodeViewModel*>(all->get(int(i)));
            if (!node) continue;
            order.insert(node, int(i));
            if (Reaches(*node)) wanted.push_back(node);
        }
    }
    const QSet<const FlowNodeViewModel*> wanted_set(wanted.begin(), wanted.end());
    // Gone nodes leave first; what stays keeps its items.
    for (std::size_t i = shown_.size(); i-- > 0;) {
        FlowNodeViewModel* node = shown_.at(i);
        if (!wanted_set.contains(node) || !order.contains(node)) {
            shown_.removeAt(i);
            shown_set_.remove(node);
        }
    }
    // What stays is in the canvas's order unless the canvas reordered its nodes: then the list
    // starts over.
    for (std::size_t i = 1; i < shown_.size(); ++i) {
        if (order.value(shown_.at(i - 1)) > order.value(shown_.at(i))) {
            shown_.assign({});
            shown_set_.clear();
            break;
        }
    }
    // Both lists are in the canvas's order: each wanted node missing at its place goes in there.
    std::size_t at = 0;
    for (FlowNodeViewModel* node : wanted) {
        if (at < shown_.size() && shown_.at(at) == node) {
            ++at;
            continue;
        }
        shown_.insert(at++, node);
        shown_set_.insert(node);
    }
}

void FlowShownNodes::Recheck(FlowNodeViewModel* node) {
    if (Reaches(*node) != shown_set_.contains(node)) Rebuild();
}

}  // namespace brelk::desktop
