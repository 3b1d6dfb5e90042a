#include "flow_grid_dots.hpp"

#include <QPainter>
#include <cmath>

#include "flow_canvas_geometry.hpp"

namespace brelk::desktop {

FlowGridDots::FlowGridDots(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void FlowGridDots::setViewport(QPointF value) {
    if (viewport_ == value) return;
    viewport_ = value;
    emit viewportChanged();
    update();
}

void FlowGridDots::setZoom(double value) {
    if (zoom_ == value) return;
    zoom_ = value;
    emit zoomChanged();
    update();
}

void FlowGridDots::setColor(QColor value) {
    if (color_ == value) return;
    color_ = value;
    emit colorChanged();
    update();
}

void FlowGridDots::paint(QPainter* painter) {
    const double zoom = FlowCanvasGeometry::EffectiveZoom(zoom_);
    // Far out the cells get too small to tell apart: every second, fourth... cell keeps its dot.
    double cell = FlowCanvasGeometry::kGrid;
    while (cell * zoom < 6) cell *= 2;
    const double step = cell * zoom;
    const double radius = std::max(0.65 * zoom, 0.5);
    // The first cell corner at or left of the item's edge, in item pixels.
    const double startX = -std::fmod(viewport_.x() * zoom, step) - step;
    const double startY = -std::fmod(viewport_.y() * zoom, step) - step;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    for (double y = startY; y < height() + step; y += step)
        for (double x = startX; x < width() + step; x += step)
            painter->drawEllipse(QPointF(x + zoom, y + zoom), radius, radius);
}

}  // namespace brelk::desktop
