/*
 * Turns hover events into a hovered index, which the subclass's HitIndex decides, and signals when
 * that index changes.
 */
#include "usage_chart.hpp"

#include <QHoverEvent>

namespace brelk::desktop {

UsageChart::UsageChart(QString heading, QQuickItem* parent)
    : QQuickPaintedItem(parent), heading_(std::move(heading)) {
    setAcceptHoverEvents(true);
    setAntialiasing(true);
}

void UsageChart::pointerMoved(QPointF position) {
    // Stored before SetHovered, so a handler of hoveredIndexChanged reads the new position.
    pointer_ = position;
    const int index = HitIndex(position);
    // Moves within one part pass too, as the tooltip has to be repainted at the pointer.
    if (index != hovered_ || index >= 0) SetHovered(index);
}

void UsageChart::pointerExited() {
    if (hovered_ != -1) SetHovered(-1);
}

void UsageChart::SetHovered(int index) {
    const bool changed = index != hovered_;
    hovered_ = index;
    update();
    if (changed) emit hoveredIndexChanged();
}

void UsageChart::hoverEnterEvent(QHoverEvent* event) { pointerMoved(event->position()); }
void UsageChart::hoverMoveEvent(QHoverEvent* event) { pointerMoved(event->position()); }
void UsageChart::hoverLeaveEvent(QHoverEvent*) { pointerExited(); }

}  // namespace brelk::desktop
