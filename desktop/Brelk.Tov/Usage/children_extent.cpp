/*
 * Keeps `width` equal to the side-by-side width of the container's children by listening to
 * signals. A change of container or of its children goes through Track, which renews the per-child
 * connections and then measures; a change of spacing or of a child's implicit width only measures.
 */
#include "children_extent.hpp"

namespace brelk::desktop {

void ChildrenExtent::setContainer(QQuickItem* container) {
    if (container_ == container) return;
    QObject::disconnect(children_changed_);
    container_ = container;
    if (container_)
        children_changed_ =
            connect(container_, &QQuickItem::childrenChanged, this, &ChildrenExtent::Track);
    emit containerChanged();
    Track();
}

void ChildrenExtent::setSpacing(double spacing) {
    if (spacing_ == spacing) return;
    spacing_ = spacing;
    emit spacingChanged();
    Measure();
}

void ChildrenExtent::Track() {
    // Old connections go first, otherwise children that stay would trigger Measure several times
    // per change.
    for (const auto& connection : child_widths_) QObject::disconnect(connection);
    child_widths_.clear();
    if (container_)
        for (QQuickItem* child : container_->childItems())
            child_widths_.append(
                connect(child, &QQuickItem::implicitWidthChanged, this, &ChildrenExtent::Measure));
    Measure();
}

void ChildrenExtent::Measure() {
    double width = 0;
    if (container_) {
        const QList<QQuickItem*> children = container_->childItems();
        // Spacing counts from the second child on: three children of 40 with spacing 8 give 136.
        for (qsizetype i = 0; i < children.size(); ++i)
            width += children[i]->implicitWidth() + (i > 0 ? spacing_ : 0);
    }
    if (width_ == width) return;
    width_ = width;
    emit widthChanged();
}

}  // namespace brelk::desktop
