/*
 * Maps between canvas-control pixels and graph units, and shapes wires, arrowheads and hit tests.
 * A graph point is the viewport plus pixels divided by the zoom; panning and wheel zoom rest on
 * that relation, with EffectiveZoom keeping the divisor at 0.1 or more. WirePath is the one source
 * of a wire's corners: Arrow and NearWire both start from it, so the head and the hit test follow
 * the same line. No state is kept, so calls may come in any order.
 */
#include "flow_canvas_geometry.hpp"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace brelk::desktop {

namespace {

QVariantList Points(const QPolygonF& polygon) {
    QVariantList out;
    out.reserve(polygon.size());
    for (const QPointF& p : polygon) out.append(p);
    return out;
}

// Projects p onto the line through a and b, clamped to the segment, so past an end the distance is
// to that end. When a equals b, t stays 0 instead of dividing by zero.
double DistanceToSegment(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    const double t =
        length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    return QLineF(p, a + ab * t).length();
}

}  // namespace

double FlowCanvasGeometry::EffectiveZoom(double zoom) {
    // Must come first: std::max would hand a NaN first argument straight back.
    if (!std::isfinite(zoom)) return 1.0;
    return std::max(zoom, kMinZoom);
}

double FlowCanvasGeometry::ClampZoom(double zoom) {
    if (!std::isfinite(zoom)) return 1.0;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

QPointF FlowCanvasGeometry::GraphPoint(QPointF viewport, double zoom, QPointF pointer) {
    return viewport + pointer / EffectiveZoom(zoom);
}

QPointF FlowCanvasGeometry::Panned(QPointF viewport, double zoom, QPointF delta) {
    return viewport - delta / EffectiveZoom(zoom);
}

FlowCanvasGeometry::Zoomed FlowCanvasGeometry::ZoomAt(QPointF viewport, double zoom,
                                                      QPointF pointer, double wheelDelta) {
    // Taken at the old zoom, then held fixed: from viewport (0, 0), zoom 1 and pointer (110, 0),
    // one notch gives zoom 1.1 and viewport x 110 - 100 = 10.
    const QPointF anchor = GraphPoint(viewport, zoom, pointer);
    // One wheel notch (120) zooms by 10 %.
    const double next = ClampZoom(EffectiveZoom(zoom) * std::pow(1.1, wheelDelta / 120.0));
    return {next, anchor - pointer / next};
}

QPointF FlowCanvasGeometry::Snap(QPointF point) {
    // Halves round away from zero: 8 goes to 16, -8 to -16.
    return {std::round(point.x() / kGrid) * kGrid, std::round(point.y() / kGrid) * kGrid};
}

QRectF FlowCanvasGeometry::Band(QPointF from, QPointF to) { return QRectF(from, to).normalized(); }

QPolygonF FlowCanvasGeometry::WirePath(QPointF from, QPointF to) {
    const QPointF out(from.x() + kWireLead, from.y());
    const QPointF in(to.x() - kWireLead, to.y());
    // The end must leave room for the arrowhead, so the last lead never points backwards.
    return QPolygonF({from, out, in, to});
}

// WirePath's last corner lies left of `to` at the same height, so the head points right even on a
// backward wire: for to = (100, 50) the base corners are (91, 54.5) and (91, 45.5). The tip is
// repeated to close the outline.
QPolygonF FlowCanvasGeometry::Arrow(QPointF from, QPointF to) {
    const QPolygonF path = WirePath(from, to);
    QLineF last(path.at(path.size() - 2), path.last());
    if (last.length() <= 0) last = QLineF(to - QPointF(1, 0), to);
    const QPointF unit = (last.p2() - last.p1()) / last.length();
    const QPointF normal(-unit.y(), unit.x());
    const QPointF base = to - unit * kArrowLength;
    return QPolygonF({to, base + normal * kArrowHalfWidth, base - normal * kArrowHalfWidth, to});
}

bool FlowCanvasGeometry::NearWire(QPointF from, QPointF to, QPointF point, double tolerance) {
    const QPolygonF path = WirePath(from, to);
    for (qsizetype i = 1; i < path.size(); ++i)
        if (DistanceToSegment(point, path.at(i - 1), path.at(i)) <= tolerance) return true;
    return false;
}

QVariantList FlowCanvasGeometry::wirePath(QPointF from, QPointF to) const {
    return Points(WirePath(from, to));
}

QVariantList FlowCanvasGeometry::arrow(QPointF from, QPointF to) const {
    return Points(Arrow(from, to));
}

QPointF FlowCanvasGeometry::PortAnchor(QPointF nodeLocation, double nodeWidth, bool input,
                                       int row) {
    // Rows count from 0; the half puts the anchor at the row's middle.
    const double y = kNodeHeader + kPortTop + (row + 0.5) * kPortRow;
    return nodeLocation + QPointF(input ? 0 : std::max(nodeWidth, kNodeMinWidth), y);
}

bool FlowCanvasGeometry::InGutter(QPointF local) {
    return local.x() >= 0 && local.x() < kGutterWidth && local.y() >= 0 && local.y() < kNodeHeader;
}

double FlowCanvasGeometry::NodeHeight(int inputs, int outputs) {
    return FlowNodeViewModel::HeightFor(inputs, outputs);
}

QString FlowCanvasGeometry::WireBrush(bool sourceSelected, bool targetSelected) {
    // The source is tested first, so a wire with both ends selected counts as outgoing.
    if (sourceSelected) return QStringLiteral("BrelkOutgoingConnectionBrush");
    if (targetSelected) return QStringLiteral("BrelkIncomingConnectionBrush");
    return QStringLiteral("BrelkAccentBrush");
}

int FlowCanvasGeometry::QuickAddStep(int count, int current, bool down) {
    if (count <= 0) return -1;
    // With no valid current row, down enters at the first and up at the last.
    if (current < 0 || current >= count) return down ? 0 : count - 1;
    if (down) return (current + 1) % count;
    return current > 0 ? current - 1 : count - 1;
}

QString FlowCanvasGeometry::Grammar(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace()) continue;
        return c == QLatin1Char('{') ? QStringLiteral("json") : QStringLiteral("yaml");
    }
    return QStringLiteral("yaml");
}

}  // namespace brelk::desktop
