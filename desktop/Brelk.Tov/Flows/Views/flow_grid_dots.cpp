/*
 * Shows the dot grid by sliding a painted sheet under a clipping item. A changed property or size
 * runs Place, which gives the sheet its look, then its size, then its position. SetLook asks for a
 * repaint only when the look differs, so a pan at constant zoom leaves the look alone and just
 * moves the sheet.
 */
#include "flow_grid_dots.hpp"

#include <QPainter>
#include <cmath>

#include "flow_canvas_geometry.hpp"

namespace brelk::desktop {

FlowGridSheet::FlowGridSheet(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void FlowGridSheet::SetLook(const Look& look) {
    if (look == look_) return;
    look_ = look;
    setFillColor(look_.Background);
    // A translucent ground must not be declared opaque, or what lies beneath would not blend
    // through.
    setOpaquePainting(look_.Background.alpha() == 255);
    update();
}

void FlowGridSheet::paint(QPainter* painter) {
    ++paints_;
    const double step = look_.Step;
    // Half a pixel is the floor, so dots stay visible far out: zoom 0.1 would give 0.065.
    const double radius = std::max(0.65 * look_.Zoom, 0.5);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(look_.Dot);
    for (double y = 0; y < height(); y += step)
        for (double x = 0; x < width(); x += step)
            painter->drawEllipse(QPointF(x + look_.Zoom, y + look_.Zoom), radius, radius);
}

FlowGridDots::FlowGridDots(QQuickItem* parent)
    : QQuickItem(parent), sheet_(new FlowGridSheet(this)) {
    // The sheet overhangs the item on its sides, so it has to be cut off at the edges.
    setClip(true);
    Place();
}

void FlowGridDots::setViewport(QPointF value) {
    if (viewport_ == value) return;
    viewport_ = value;
    emit viewportChanged();
    Place();
}

void FlowGridDots::setZoom(double value) {
    if (zoom_ == value) return;
    zoom_ = value;
    emit zoomChanged();
    Place();
}

void FlowGridDots::setColor(QColor value) {
    if (color_ == value) return;
    color_ = value;
    emit colorChanged();
    Place();
}

void FlowGridDots::setBackground(QColor value) {
    if (background_ == value) return;
    background_ = value;
    emit backgroundChanged();
    Place();
}

double FlowGridDots::StepAt(double zoom) {
    const double effective = FlowCanvasGeometry::EffectiveZoom(zoom);
    // Zoom 0.1 gives 1.6, 3.2, then 6.4 pixels, so the step is 6.4. EffectiveZoom's positive
    // minimum guarantees that the doubling ends.
    double cell = FlowCanvasGeometry::kGrid;
    while (cell * effective < 6) cell *= 2;
    return cell * effective;
}

void FlowGridDots::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) Place();
}

void FlowGridDots::Place() {
    const double zoom = FlowCanvasGeometry::EffectiveZoom(zoom_);
    const double step = StepAt(zoom_);
    sheet_->SetLook({.Step = step, .Zoom = zoom, .Dot = color_, .Background = background_});
    // The sheet shifts left and up by as much as a step, so the extra step and pixel keep the far
    // edges covered.
    sheet_->setSize(QSizeF(std::ceil(width() + step) + 1, std::ceil(height() + step) + 1));
    // The first cell corner at or left of the item's edge, on a whole pixel.
    const auto corner = [step](double graph) {
        // fmod keeps the dividend's sign, so a negative remainder is raised by one step: -5 with
        // step 16 becomes 11, placing the sheet at -11.
        const double offset = std::fmod(graph, step);
        return -std::round(offset < 0 ? offset + step : offset);
    };
    sheet_->setPosition(QPointF(corner(viewport_.x() * zoom), corner(viewport_.y() * zoom)));
}

}  // namespace brelk::desktop
