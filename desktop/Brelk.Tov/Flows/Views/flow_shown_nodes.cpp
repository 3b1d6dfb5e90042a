#include "flow_shown_nodes.hpp"

#include <QHash>
#include <algorithm>
#include <vector>

#include "flow_canvas_geometry.hpp"

namespace brelk::desktop {

namespace {

// Makes `list` hold exactly the nodes of `shown` that `keep` picks, in the order of `shown`,
// leaving the items of those it already holds alone.
template <class Keep>
void KeepInOrder(ObjectList<FlowNodeViewModel>& list, const ObjectList<FlowNodeViewModel>& shown,
                 Keep keep) {
    QHash<const FlowNodeViewModel*, std::size_t> wanted;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (keep(shown.at(i))) wanted.insert(shown.at(i), i);
    for (std::size_t i = list.size(); i-- > 0;)
        if (!wanted.contains(list.at(i))) list.removeAt(i);
    // What stays is in the order of `shown` unless that was reordered: then the list starts over.
    for (std::size_t i = 1; i < list.size(); ++i)
        if (wanted.value(list.at(i - 1)) > wanted.value(list.at(i))) {
            list.assign({});
            break;
        }
    std::size_t at = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        FlowNodeViewModel* node = shown.at(i);
        if (!wanted.contains(node)) continue;
        if (at >= list.size() || list.at(at) != node) list.insert(at, node);
        ++at;
    }
}

}  // namespace

FlowShownNodes::FlowShownNodes(QObject* parent)
    : QObject(parent), shown_(this), full_(this), faces_(this) {
    for (QTimer* timer : {&step_, &detail_step_}) {
        timer->setSingleShot(true);
        timer->setInterval(16);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&step_, &QTimer::timeout, this, [this] { Rebuild(false); });
    connect(&detail_step_, &QTimer::timeout, this, [this] { Detail(true); });
}

void FlowShownNodes::setFrames(FlowNodeFrames* value) {
    if (frames_ == value) return;
    for (const auto& connection : std::as_const(frame_connections_)) disconnect(connection);
    frame_connections_.clear();
    frames_ = value;
    if (frames_) {
        frame_connections_ << connect(frames_, &FlowNodeFrames::nodesChanged, this, [this] {
            Rebuild(true);
        }) << connect(frames_, &FlowNodeFrames::nodeChanged, this, &FlowShownNodes::Recheck);
    }
    emit framesChanged();
    Follow(true, false);
}

void FlowShownNodes::setViewport(QPointF value) {
    if (viewport_ == value) return;
    viewport_ = value;
    emit viewportChanged();
    Follow(false, true);
}

void FlowShownNodes::setZoom(double value) {
    if (zoom_ == value) return;
    zoom_ = value;
    emit zoomChanged();
    Follow(false, true);
}

void FlowShownNodes::setViewSize(QSizeF value) {
    if (view_size_ == value) return;
    view_size_ = value;
    emit viewSizeChanged();
    Follow(false, false);
}

void FlowShownNodes::setMargin(double value) {
    if (margin_ == value) return;
    margin_ = value;
    emit marginChanged();
    Follow(true, false);
}

void FlowShownNodes::setDetailed(bool value) {
    if (detailed_ == value) return;
    detailed_ = value;
    detailing_ = value && !shown_.empty();
    emit detailedChanged();
    Detail(true);
}

void FlowShownNodes::setDetailBudget(int value) {
    if (detail_budget_ == value) return;
    detail_budget_ = value;
    emit detailBudgetChanged();
}

void FlowShownNodes::Detail(bool step) {
    detail_step_.stop();
    if (!detailed_) {
        detailing_ = false;
        KeepInOrder(full_, shown_, [](const FlowNodeViewModel*) { return false; });
        KeepInOrder(faces_, shown_, [](const FlowNodeViewModel*) { return true; });
        return;
    }
    QSet<const FlowNodeViewModel*> detailed;
    for (std::size_t i = 0; i < full_.size(); ++i) detailed.insert(full_.at(i));
    if (detailing_) {
        // Those in view first, then the margin's, up to the budget of this step.
        int left = step ? std::max(detail_budget_, 1) : 0;
        const QRectF view = View();
        for (const bool in_view : {true, false})
            for (std::size_t i = 0; i < shown_.size() && left > 0; ++i) {
                FlowNodeViewModel* node = shown_.at(i);
                if (detailed.contains(node) || Reaches(*node, view) != in_view) continue;
                detailed.insert(node);
                --left;
            }
    }
    const auto full = [&](const FlowNodeViewModel* node) {
        return !detailing_ || detailed.contains(node);
    };
    KeepInOrder(full_, shown_, full);
    KeepInOrder(faces_, shown_, [&](const FlowNodeViewModel* node) { return !full(node); });
    detailing_ = !faces_.empty();
    if (detailing_) detail_step_.start();
}

void FlowShownNodes::setBudget(int value) {
    if (budget_ == value) return;
    budget_ = value;
    emit budgetChanged();
}

QRectF FlowShownNodes::View() const {
    const double zoom = FlowCanvasGeometry::EffectiveZoom(zoom_);
    return {viewport_, view_size_ / zoom};
}

void FlowShownNodes::Follow(bool always, bool moved) {
    const QRectF view = View();
    const double zoom = FlowCanvasGeometry::EffectiveZoom(zoom_);
    const double margin = margin_ / zoom;
    // Zoomed in a long way from where the list was made, it holds far more than the view: made
    // again for the view.
    const bool loose =
        area_.width() > view.width() + 4 * margin || area_.height() > view.height() + 4 * margin;
    if (!always && !loose && area_.contains(view)) return;
    area_ = view.adjusted(-margin, -margin, margin, margin);
    Rebuild(!moved);
}

bool FlowShownNodes::Reaches(const FlowNodeViewModel& node, const QRectF& area) const {
    return node.DrawnFrame().adjusted(-kOutline, -kOutline, kOutline, kOutline).intersects(area);
}

void FlowShownNodes::Rebuild(bool all) {
    step_.stop();
    const QRectF view = View();
    std::vector<FlowNodeViewModel*> wanted;
    QHash<const FlowNodeViewModel*, int> order;
    if (ObjectListModel* nodes = frames_ ? frames_->nodes() : nullptr) {
        for (std::size_t i = 0; i < nodes->size(); ++i) {
            auto* node = qobject_cast<FlowNodeViewModel*>(nodes->get(int(i)));
            if (!node) continue;
            order.insert(node, int(i));
            if (Reaches(*node, area_)) wanted.push_back(node);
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
    // The nodes that join now: all of them, or those in view and up to the budget of the rest.
    QSet<const FlowNodeViewModel*> joining;
    int left = std::max(budget_, 1);
    for (FlowNodeViewModel* node : wanted) {
        if (shown_set_.contains(node)) continue;
        if (all || Reaches(*node, view)) {
            joining.insert(node);
        } else if (left > 0) {
            joining.insert(node);
            --left;
        }
    }
    // Both lists are in the canvas's order: each joining node goes in at its place.
    std::size_t at = 0;
    bool waiting = false;
    for (FlowNodeViewModel* node : wanted) {
        if (at < shown_.size() && shown_.at(at) == node) {
            ++at;
            continue;
        }
        if (!joining.contains(node)) {
            waiting = true;
            continue;
        }
        shown_.insert(at++, node);
        shown_set_.insert(node);
    }
    if (waiting) step_.start();
    Detail(false);
}

void FlowShownNodes::Recheck(FlowNodeViewModel* node) {
    if (Reaches(*node, area_) != shown_set_.contains(node)) Rebuild(false);
}

}  // namespace brelk::desktop
