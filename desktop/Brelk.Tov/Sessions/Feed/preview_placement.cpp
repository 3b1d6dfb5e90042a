/*
 * Keeps one rectangle in step with an owner window. The setters and the owner's move and resize
 * signals all end in Place, which works the rectangle out again from the owner's geometry and
 * announces it only when it differs. A setter stores and announces its own value before calling
 * Place.
 */
#include "preview_placement.hpp"

#include <algorithm>

namespace brelk::desktop {

void PreviewPlacement::setOwner(QWindow* owner) {
    if (owner_ == owner) return;
    if (owner_) disconnect(owner_, nullptr, this, nullptr);
    owner_ = owner;
    if (owner_) {
        connect(owner_, &QWindow::xChanged, this, &PreviewPlacement::Place);
        connect(owner_, &QWindow::yChanged, this, &PreviewPlacement::Place);
        connect(owner_, &QWindow::widthChanged, this, &PreviewPlacement::Place);
        connect(owner_, &QWindow::heightChanged, this, &PreviewPlacement::Place);
        // The QPointer is already null when destroyed is emitted, so Place finds no owner here and
        // falls back to the empty rectangle.
        connect(owner_, &QObject::destroyed, this, [this] {
            emit ownerChanged();
            Place();
        });
    }
    emit ownerChanged();
    Place();
}

void PreviewPlacement::setMaxWidth(int width) {
    if (max_width_ == width) return;
    max_width_ = width;
    emit maxWidthChanged();
    Place();
}

void PreviewPlacement::setMaxHeight(int height) {
    if (max_height_ == height) return;
    max_height_ = height;
    emit maxHeightChanged();
    Place();
}

void PreviewPlacement::Place() {
    QRect next;
    if (owner_) {
        const QRect frame = owner_->geometry();
        const int width = std::max(0, std::min(max_width_, frame.width()));
        const int height = std::max(0, std::min(max_height_, frame.height()));
        // A frame at 100,50 of 1200 by 600 with limits 960 by 720 gives 960 by 600 at 220,50.
        next = QRect(frame.x() + (frame.width() - width) / 2,
                     frame.y() + (frame.height() - height) / 2, width, height);
    }
    if (next == placement_) return;
    placement_ = next;
    emit placementChanged();
}

}  // namespace brelk::desktop
