#pragma once

// Places a small window (a dialog, a picker) over the middle of the window it belongs to, and
// makes that window its transient parent. Without an owner it leaves the window where it is.

#include <QWindow>

namespace brelk::desktop {

inline void CentreOver(QWindow& window, QWindow* owner) {
    if (!owner) return;
    window.setTransientParent(owner);
    window.setPosition(owner->x() + (owner->width() - window.width()) / 2,
                       owner->y() + (owner->height() - window.height()) / 2);
}

}  // namespace brelk::desktop
