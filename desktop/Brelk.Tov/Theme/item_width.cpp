#include "item_width.hpp"

namespace brelk::desktop::theme {

void ItemWidth::setItem(QQuickItem* item) {
    if (item == item_) return;
    disconnect(resized_);
    disconnect(gone_);
    item_ = item;
    if (item) {
        resized_ = connect(item, &QQuickItem::widthChanged, this, &ItemWidth::Read);
        // Destruction starts before the pointer lets go: from here on the item is no owner.
        gone_ = connect(item, &QObject::destroyed, this, [this] { setItem(nullptr); });
    }
    emit itemChanged();
    Read();
}

void ItemWidth::Read() {
    const double width = item_ ? item_->width() : 0.0;
    if (width == width_) return;
    width_ = width;
    emit widthChanged();
}

}  // namespace brelk::desktop::theme
