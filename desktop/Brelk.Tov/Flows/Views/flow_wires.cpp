#include "flow_wires.hpp"

#include <QPainter>
#include <QPen>
#include <algorithm>

#include "flow_canvas_geometry.hpp"
#include "flow_connection_view_model.hpp"
#include "flow_connector_view_model.hpp"
#include "flow_node_view_model.hpp"

namespace brelk::desktop {

FlowWires::FlowWires(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void FlowWires::setConnections(ObjectListModel* value) {
    if (connections_ == value) return;
    for (const auto& connection : std::as_const(list_connections_)) disconnect(connection);
    list_connections_.clear();
    connections_ = value;
    if (connections_) {
        const auto redraw = [this] { update(); };
        list_connections_ << connect(connections_, &ListModelBase::countChanged, this, redraw)
                          << connect(connections_, &QAbstractItemModel::dataChanged, this, redraw);
    }
    emit connectionsChanged();
    update();
}

void FlowWires::setFrames(FlowNodeFrames* value) {
    if (frames_ == value) return;
    disconnect(frames_connection_);
    frames_ = value;
    if (frames_)
        frames_connection_ =
            connect(frames_, &FlowNodeFrames::nodeChanged, this, [this] { update(); });
    emit framesChanged();
    update();
}

void FlowWires::setViewport(QPointF value) {
    if (viewport_ == value) return;
    viewport_ = value;
    emit viewportChanged();
    update();
}

void FlowWires::setZoom(double value) {
    if (zoom_ == value) return;
    zoom_ = value;
    emit zoomChanged();
    update();
}

void FlowWires::SetBrush(QColor& brush, QColor value) {
    if (brush == value) return;
    brush = value;
    emit brushesChanged();
    update();
}

void FlowWires::setAccent(QColor value) { SetBrush(accent_, value); }
void FlowWires::setIncoming(QColor value) { SetBrush(incoming_, value); }
void FlowWires::setOutgoing(QColor value) { SetBrush(outgoing_, value); }

QColor FlowWires::StrokeOf(const FlowConnectionViewModel& connection) const {
    const auto selected = [](const FlowConnectorViewModel* end) {
        return end && end->Owner() && end->Owner()->IsSelected();
    };
    if (selected(connection.Source())) return outgoing_;
    if (selected(connection.Target())) return incoming_;
    return accent_;
}

QColor FlowWires::strokeOf(QObject* connection) const {
    auto* c = qobject_cast<FlowConnectionViewModel*>(connection);
    return c ? StrokeOf(*c) : QColor();
}

QObject* FlowWires::wireAt(QPointF graphPoint, double tolerance) const {
    if (!connections_) return nullptr;
    for (std::size_t i = connections_->size(); i-- > 0;) {
        auto* c = qobject_cast<FlowConnectionViewModel*>(connections_->get(int(i)));
        if (c && c->Source() && c->Target() &&
            FlowCanvasGeometry::NearWire(c->Source()->Anchor(), c->Target()->Anchor(), graphPoint,
                                         tolerance))
            return c;
    }
    return nullptr;
}

void FlowWires::paint(QPainter* painter) {
    drawn_ = 0;
    if (!connections_) return;
    const double zoom = FlowCanvasGeometry::EffectiveZoom(zoom_);
    // The view in graph units, widened by what a stroke draws beside its path. Segments are cut
    // to it before they are stroked: a wire across the whole flow costs only its part in view.
    constexpr double reach = FlowCanvasGeometry::kArrowHalfWidth + kStroke;
    const QRectF view =
        QRectF(viewport_, QSizeF(width(), height()) / zoom).adjusted(-reach, -reach, reach, reach);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->scale(zoom, zoom);
    painter->translate(-viewport_);
    QPen pen(Qt::SolidPattern, kStroke, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    QPolygonF run;
    const auto stroke = [&] {
        if (run.size() > 1) painter->drawPolyline(run);
        run.clear();
    };
    for (std::size_t i = 0; i < connections_->size(); ++i) {
        auto* c = qobject_cast<FlowConnectionViewModel*>(connections_->get(int(i)));
        if (!c || !c->Source() || !c->Target()) continue;
        const QPointF from = c->Source()->Anchor();
        const QPointF to = c->Target()->Anchor();
        const QPolygonF path = FlowCanvasGeometry::WirePath(from, to);
        if (!path.boundingRect().adjusted(-reach, -reach, reach, reach).intersects(view)) continue;
        const QColor colour = StrokeOf(*c);
        pen.setColor(colour);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // The runs of the path's segments that lie in view, each stroked with its corners.
        for (qsizetype k = 1; k < path.size(); ++k) {
            const auto part = ClipSegment(path.at(k - 1), path.at(k), view);
            if (!part) {
                stroke();
                continue;
            }
            if (run.isEmpty() || run.last() != part->p1()) {
                stroke();
                run << part->p1();
            }
            run << part->p2();
        }
        stroke();
        const QPolygonF arrow = FlowCanvasGeometry::Arrow(from, to);
        if (arrow.boundingRect().intersects(view)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(colour);
            painter->drawPolygon(arrow);
        }
        ++drawn_;
    }
}

std::optional<QLineF> FlowWires::ClipSegment(QPointF a, QPointF b, const QRectF& rect) {
    // Liang-Barsky: the segment's parameter range inside each pair of edges.
    const QPointF d = b - a;
    double t0 = 0;
    double t1 = 1;
    const auto edge = [&](double p, double q) {
        if (p == 0) return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!edge(-d.x(), a.x() - rect.left()) || !edge(d.x(), rect.right() - a.x()) ||
        !edge(-d.y(), a.y() - rect.top()) || !edge(d.y(), rect.bottom() - a.y()))
        return std::nullopt;
    return QLineF(t0 == 0 ? a : a + d * t0, t1 == 1 ? b : a + d * t1);
}

}  // namespace brelk::desktop
