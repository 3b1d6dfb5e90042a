/*
 * Follows a list of nodes and writes each one's drawn width and connector anchors into the view
 * models. A change of the list runs Resync, which stops tracking the nodes that left and starts on
 * the new ones; a tracked node's own signals then run Update for that node alone. Each update ends
 * in nodeChanged, and a resync ends in nodesChanged once the new nodes have their widths.
 */
#include "flow_node_frames.hpp"

#include <QSet>
#include <algorithm>
#include <cmath>

#include "flow_canvas_geometry.hpp"
#include "flow_node_view_model.hpp"
#include "fonts.hpp"

namespace brelk::desktop {

namespace {

// The header's parts around the title: the padding after it, the space before the elapsed
// badge and the badge's own padding.
constexpr double kHeaderPadding = 12;
// FlowNodeFace::paint places the badge with the same spacing and padding as plain numbers, so the
// two must change together.
constexpr double kBadgeSpacing = 6;
constexpr double kBadgePadding = 8;

}  // namespace

FlowNodeFrames::FlowNodeFrames(QObject* parent)
    : QObject(parent),
      title_metrics_(theme::Fonts::interfaceFont(12, 600)),
      badge_metrics_(theme::Fonts::interfaceFont(10)) {}

void FlowNodeFrames::setNodes(ObjectListModel* value) {
    if (nodes_ == value) return;
    for (const auto& connection : std::as_const(list_connections_)) disconnect(connection);
    list_connections_.clear();
    nodes_ = value;
    if (nodes_) {
        list_connections_ << connect(nodes_, &ListModelBase::countChanged, this,
                                     &FlowNodeFrames::Resync)
                          << connect(nodes_, &QAbstractItemModel::dataChanged, this,
                                     &FlowNodeFrames::Resync);
    }
    Resync();
}

double FlowNodeFrames::WidthFor(const QString& title, const QString& elapsed) const {
    double width =
        FlowCanvasGeometry::kGutterWidth + std::ceil(title_metrics_.horizontalAdvance(title));
    // With a title advance of 80.3 and an elapsed advance of 30.2, the sum is the gutter plus 81 +
    // 6 + 31 + 8, and the header padding adds 12 more. Both advances are rounded up so that the
    // text is not cut short.
    if (!elapsed.isEmpty())
        width +=
            kBadgeSpacing + std::ceil(badge_metrics_.horizontalAdvance(elapsed)) + kBadgePadding;
    return std::max(FlowCanvasGeometry::kNodeMinWidth, width + kHeaderPadding);
}

void FlowNodeFrames::Resync() {
    // A set, so a node listed twice is tracked once.
    QSet<FlowNodeViewModel*> listed;
    if (nodes_) {
        for (std::size_t i = 0; i < nodes_->size(); ++i)
            if (auto* node = qobject_cast<FlowNodeViewModel*>(nodes_->get(int(i))))
                listed.insert(node);
    }
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        // A node that left the list may live on, so its signals must be cut or it would still be
        // updated here.
        for (const auto& connection : std::as_const(it.value())) disconnect(connection);
        it = tracked_.erase(it);
    }
    for (FlowNodeViewModel* node : std::as_const(listed))
        if (!tracked_.contains(node)) Track(node);
    emit nodesChanged();
}

void FlowNodeFrames::Track(FlowNodeViewModel* node) {
    const auto update = [this, node] { Update(node); };
    const auto selected = [this, node] { emit nodeChanged(node); };
    // The reference into the hash holds only while nothing else is inserted, so the connections
    // are all stored before Update raises signals.
    auto& connections = tracked_[node];
    connections << connect(node, &FlowNodeViewModel::locationChanged, this, update)
                << connect(node, &FlowNodeViewModel::titleChanged, this, update)
                << connect(node, &FlowNodeViewModel::elapsedTextChanged, this, update)
                << connect(node, &FlowNodeViewModel::isSelectedChanged, this, selected)
                << connect(&node->Input(), &ListModelBase::countChanged, this, update)
                << connect(&node->Input(), &QAbstractItemModel::dataChanged, this, update)
                << connect(&node->Output(), &ListModelBase::countChanged, this, update)
                << connect(&node->Output(), &QAbstractItemModel::dataChanged, this, update)
                << connect(node, &QObject::destroyed, this,
                           [this, node] { tracked_.remove(node); });
    Update(node);
}

void FlowNodeFrames::Update(FlowNodeViewModel* node) {
    // The width goes in first because the anchors below are computed from it. This class does not
    // listen to drawnWidthChanged, so writing it does not start another update.
    node->SetDrawnWidth(WidthFor(node->Title(), node->ElapsedText().value_or(QString())));
    const QPointF at = node->Location();
    const double width = node->DrawnWidth();
    for (std::size_t i = 0; i < node->Input().size(); ++i)
        node->Input().at(i)->SetAnchor(FlowCanvasGeometry::PortAnchor(at, width, true, int(i)));
    for (std::size_t i = 0; i < node->Output().size(); ++i)
        node->Output().at(i)->SetAnchor(FlowCanvasGeometry::PortAnchor(at, width, false, int(i)));
    emit nodeChanged(node);
}

}  // namespace brelk::desktop
