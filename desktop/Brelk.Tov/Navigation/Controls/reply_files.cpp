#include "reply_files.hpp"

#include <QQuickItem>
#include <QQuickWindow>

namespace brelk::desktop {

void ReplyFilesAttached::setOpener(ReplyFileOpener* opener) {
    if (opener_ == opener) return;
    opener_ = opener;
    emit openerChanged();
}

namespace {

// The attached object of ReplyFiles by the function the markup makes it with; that works before
// any markup registered the type, which the lookup by type does not.
QObject* Attached(QObject* object, bool create) {
    return qmlAttachedPropertiesObject(
        object, reinterpret_cast<QQmlAttachedPropertiesFunc>(&ReplyFiles::qmlAttachedProperties),
        create);
}

ReplyFileOpener* HandedIn(QObject* object) {
    auto* attached = qobject_cast<ReplyFilesAttached*>(Attached(object, false));
    return attached ? attached->opener() : nullptr;
}

}  // namespace

ReplyFilesAttached* ReplyFiles::On(QObject* object) {
    return qobject_cast<ReplyFilesAttached*>(Attached(object, true));
}

ReplyFileOpener* ReplyFiles::Of(const QQuickItem* item) {
    for (auto* at = const_cast<QQuickItem*>(item); at != nullptr; at = at->parentItem())
        if (ReplyFileOpener* opener = HandedIn(at)) return opener;
    QQuickWindow* window = item ? item->window() : nullptr;
    return window ? HandedIn(window) : nullptr;
}

}  // namespace brelk::desktop
