#pragma once

// What a tab button dragged along the tab strip decides: when a press became a drag (five
// units sideways; up and down do not count), and which edge of the tab under the pointer
// shows where the dragged tab would land.
//
//     if (TabDrag::IsDrag(press, pointer)) ...
//     header.dropIndicator = TabDrag::DropEdge(dragged_index, target_index);  // 3 on one side

#include <QMargins>
#include <QPointF>

namespace brelk::desktop {

struct TabDrag {
    static constexpr double kDragDistance = 5;
    static constexpr int kEdge = 3;

    static bool IsDrag(QPointF press, QPointF pointer) {
        const double dx = pointer.x() - press.x();
        return dx >= kDragDistance || dx <= -kDragDistance;
    }
    // A left edge when the dragged tab stands after the target or on it (it lands before the
    // target), else a right edge; none when either position is unknown (below 0).
    static QMargins DropEdge(int draggedIndex, int targetIndex) {
        if (draggedIndex < 0 || targetIndex < 0) return {};
        return draggedIndex >= targetIndex ? QMargins(kEdge, 0, 0, 0) : QMargins(0, 0, kEdge, 0);
    }
};

}  // namespace brelk::desktop
