/*
 * Paints a node into a cached texture and keeps that texture's place, size and content in step
 * with the node. Setting the item connects its signals, and those lead either to Place, for
 * geometry and opacity, or straight to a repaint. A new size set by Place comes back through
 * geometryChange to Resize, which chooses the texture size and repaints; a zoom step and a change
 * of window or pixel ratio end there too. Painting works in item units whatever the texture's
 * scale.
 */
#include "flow_node_face.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

#include "flow_canvas_geometry.hpp"
#include "flow_connector_view_model.hpp"
#include "fonts.hpp"
#include "palette.hpp"

namespace brelk::desktop {

namespace {

// The full node's colours.
const QColor kFaceBody(0xFF10141D);
const QColor kFaceHeader(0xFF171C29);
const QColor kFaceTitle(0xFFD4DAE8);
const QColor kFacePort(0xFFAAB2C4);
const QColor kFaceBreakpoint(0xFFE51400);
const QColor kFaceBadge(0xFF2D2610);
const QColor kFaceBadgeText(0xFFFFD54F);
const QColor kFaceRunning(0xFFFFB300);
const QColor kFacePaused(0xFF2196F3);

// A rounded frame whose border of `width` lies inside `rect`, as the full node draws it.
void FrameInside(QPainter& painter, const QRectF& rect, double radius, const QColor& border,
                 double width, const QBrush& fill) {
    // A pen is centred on its path, so the path moves in by half the width and the radius shrinks
    // with it: width 3 and radius 8 give an inset of 1.5 and a radius of 6.5. Width 0 takes no
    // pen, since a QPen of width 0 still draws a hairline.
    const double half = width / 2;
    painter.setPen(width > 0 ? QPen(border, width) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                            std::max(0.0, radius - half));
}

}  // namespace

FlowNodeFace::FlowNodeFace(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      title_font_(theme::Fonts::interfaceFont(12, 600)),
      badge_font_(theme::Fonts::interfaceFont(10)),
      port_font_(theme::Fonts::interfaceFont(11)) {
    setAntialiasing(true);
    setOpaquePainting(false);
}

void FlowNodeFace::setItem(FlowNodeViewModel* value) {
    if (item_ == value) return;
    item_ = value;
    // For a null item this only drops the old connections; Place then keeps the last geometry and
    // the repaint draws nothing.
    Watch();
    Place();
    update();
    emit itemChanged();
}

void FlowNodeFace::setZoom(double value) {
    if (zoom_ == value) return;
    // Compared before the new zoom is stored. Effective zooms of 0.42 and 0.48 both give scale
    // 0.5, so going from one to the other repaints nothing.
    const bool rescaled = TextureScale(value) != TextureScale(zoom_);
    zoom_ = value;
    if (rescaled) Resize();
    emit zoomChanged();
}

double FlowNodeFace::TextureScale(double zoom) {
    // The small subtraction keeps a product that rounding left just above a whole number from
    // climbing a tenth: 3.0000000001 gives 0.3, while 3.2 gives 0.4.
    return std::clamp(std::ceil(FlowCanvasGeometry::EffectiveZoom(zoom) * 10 - 1e-9) / 10, 0.1,
                      1.0);
}

void FlowNodeFace::Watch() {
    for (const auto& connection : std::as_const(connections_)) disconnect(connection);
    connections_.clear();
    if (!item_) return;
    const auto repaint = [this] { update(); };
    const auto place = [this] { Place(); };
    // A connector that joins needs its own isConnectedChanged link, so a changed count rebuilds
    // the whole set of connections.
    const auto ports = [this] {
        Watch();
        Place();
        update();
    };
    FlowNodeViewModel* node = item_;
    connections_ << connect(node, &FlowNodeViewModel::locationChanged, this, place)
                 << connect(node, &FlowNodeViewModel::drawnWidthChanged, this, place)
                 << connect(node, &FlowNodeViewModel::nodeOpacityChanged, this, place)
                 << connect(node, &FlowNodeViewModel::isSelectedChanged, this, repaint)
                 << connect(node, &FlowNodeViewModel::statusBrushChanged, this, repaint)
                 << connect(node, &FlowNodeViewModel::statusBorderThicknessChanged, this, repaint)
                 << connect(node, &FlowNodeViewModel::isRunningChanged, this, repaint)
                 << connect(node, &FlowNodeViewModel::isPausedChanged, this, repaint)
                 << connect(node, &FlowNodeViewModel::hasBreakpointChanged, this, repaint)
                 << connect(node, &FlowNodeViewModel::elapsedTextChanged, this, repaint)
                 << connect(node, &FlowNodeViewModel::titleChanged, this, repaint)
                 << connect(&node->Input(), &ListModelBase::countChanged, this, ports)
                 << connect(&node->Output(), &ListModelBase::countChanged, this, ports);
    for (auto* list : {&node->Input(), &node->Output()})
        for (std::size_t i = 0; i < list->size(); ++i)
            connections_ << connect(list->at(i), &FlowConnectorViewModel::isConnectedChanged, this,
                                    repaint);
}

void FlowNodeFace::Place() {
    if (!item_) return;
    const QRectF frame = item_->DrawnFrame();
    // The face starts one outline up and left of the frame and is two outlines larger, so the
    // frame sits at (kOutline, kOutline) inside it, where paint and contains expect it. A move
    // alone leaves the size unchanged and needs no repaint.
    setPosition(frame.topLeft() - QPointF(kOutline, kOutline));
    setSize(frame.size() + QSizeF(2 * kOutline, 2 * kOutline));
    setOpacity(item_->NodeOpacity());
}

void FlowNodeFace::Resize() {
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const double scale = TextureScale(zoom_) * dpr;
    // Counted in device pixels: a face 200 wide at scale 0.5 and pixel ratio 2 gets a texture 200
    // wide. The minimum of 1 keeps the texture size from being empty.
    setTextureSize(QSize(std::max(1, int(std::ceil(width() * scale))),
                         std::max(1, int(std::ceil(height() * scale)))));
    update();
}

void FlowNodeFace::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickPaintedItem::geometryChange(now, before);
    if (now.size() != before.size()) Resize();
}

void FlowNodeFace::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickPaintedItem::itemChange(change, data);
    // Resize reads the pixel ratio from the window and takes 1 while there is none.
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) Resize();
}

bool FlowNodeFace::contains(const QPointF& point) const {
    return QRectF(kOutline, kOutline, width() - 2 * kOutline, height() - 2 * kOutline)
        .contains(point);
}

void FlowNodeFace::paint(QPainter* painter) {
    ++paints_;
    if (!item_) return;
    FlowNodeViewModel& node = *item_;
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF frame(kOutline, kOutline, width() - 2 * kOutline, height() - 2 * kOutline);
    const QColor accent = theme::PaletteTable::colour(u"BrelkAccentBrush");

    if (node.IsRunning() || node.IsPaused()) {
        p.setOpacity(node.IsPaused() ? 0.85 : 0.75);
        // The glow covers the band from 5 to 2 outside the frame and the selection frame the band
        // from 2 to 0, so both can show at once. A node that is both running and paused is drawn
        // as paused.
        FrameInside(p, frame.adjusted(-5, -5, 5, 5), 8,
                    node.IsPaused() ? kFacePaused : kFaceRunning, 3, Qt::NoBrush);
        p.setOpacity(1);
    }
    const double border = node.StatusBorderThickness();
    FrameInside(p, frame, 6, node.StatusBrush(), border, kFaceBody);
    p.setPen(Qt::NoPen);
    p.setBrush(kFaceHeader);
    p.drawRect(QRectF(frame.left() + border, frame.top() + border, frame.width() - 2 * border,
                      FlowCanvasGeometry::kNodeHeader - border));

    const double header = FlowCanvasGeometry::kNodeHeader;
    if (node.HasBreakpoint()) {
        p.setBrush(kFaceBreakpoint);
        p.drawEllipse(QPointF(frame.left() + FlowCanvasGeometry::kGutterWidth / 2 + 2,
                              frame.top() + header / 2),
                      4.5, 4.5);
    }
    p.setFont(title_font_);
    p.setPen(kFaceTitle);
    const QFontMetricsF title_metrics(title_font_);
    const double title_x = frame.left() + FlowCanvasGeometry::kGutterWidth;
    const double title_width = std::ceil(title_metrics.horizontalAdvance(node.Title()));
    p.drawText(QRectF(title_x, frame.top(), title_width + 1, header),
               Qt::AlignLeft | Qt::AlignVCenter, node.Title());
    if (node.HasElapsed()) {
        const QString elapsed = *node.ElapsedText();
        const QFontMetricsF badge_metrics(badge_font_);
        const QSizeF text(std::ceil(badge_metrics.horizontalAdvance(elapsed)),
                          std::ceil(badge_metrics.height()));
        // The fonts, the 6 before the badge and the 8 of its padding repeat what FlowNodeFrames
        // adds up in WidthFor. Change both together, or the text and badge no longer fit the drawn
        // width.
        const QRectF badge(title_x + title_width + 6,
                           frame.top() + (header - text.height() - 2) / 2, text.width() + 8,
                           text.height() + 2);
        p.setPen(Qt::NoPen);
        p.setBrush(kFaceBadge);
        p.drawRoundedRect(badge, 3, 3);
        p.setFont(badge_font_);
        p.setPen(kFaceBadgeText);
        p.drawText(badge, Qt::AlignCenter, elapsed);
    }

    p.setFont(port_font_);
    const QFontMetricsF port_metrics(port_font_);
    const double half = frame.width() / 2;
    const auto ports = [&](const ObjectList<FlowConnectorViewModel>& list, bool input) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const FlowConnectorViewModel& port = *list.at(i);
            const double row = frame.top() + header + FlowCanvasGeometry::kPortTop +
                               double(i) * FlowCanvasGeometry::kPortRow;
            const double middle = row + FlowCanvasGeometry::kPortRow / 2;
            const double edge = input ? frame.left() : frame.right();
            p.setPen(QPen(accent, 1.5));
            p.setBrush(port.IsConnected() ? accent : kFaceBody);
            p.drawEllipse(QPointF(edge, middle), 4.25, 4.25);
            // In a frame 200 wide, half is 100: input names get 90, from 10 to 100, and output
            // names get 80, from 100 to 180. A frame too narrow for names still shows the dots,
            // which are drawn before this check.
            const double room = half - 10 - (input ? 0 : 10);
            if (room <= 0) continue;
            const QString name = port_metrics.elidedText(port.Title(), Qt::ElideRight, room);
            const QRectF box(input ? frame.left() + 10 : frame.left() + half, row, room,
                             FlowCanvasGeometry::kPortRow);
            p.setPen(kFacePort);
            p.drawText(box, (input ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, name);
        }
    };
    ports(node.Input(), true);
    ports(node.Output(), false);

    // Drawn last, so it lies over the connector dots that cross the frame's edge.
    if (node.IsSelected()) FrameInside(p, frame.adjusted(-2, -2, 2, 2), 7, accent, 2, Qt::NoBrush);
}

}  // namespace brelk::desktop
