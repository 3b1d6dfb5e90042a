/*
 * Stateless adapters between QML and the C++ rules: each method converts its arguments, asks one
 * C++ function and turns the answer into something a view can use.
 */
#include "view_helpers.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "brelk/desktop/tov_text.hpp"
#include "clipboard_text.hpp"
#include "tab_drag.hpp"
#include "toast_text.hpp"

namespace brelk::desktop {

QString TovTextLookup::text(const QString& key) const {
    const QByteArray name = key.toUtf8();
    // The lookup gets a view into the bytes of name, so that array must stay alive during the
    // call.
    const Result<std::string_view> found =
        TovText::TryGet(std::string_view(name.constData(), std::size_t(name.size())));
    if (found) return QString::fromUtf8(found->data(), qsizetype(found->size()));
    // With no engine behind this object nothing is thrown, and a missing key just gives an empty
    // string.
    if (QQmlEngine* engine = qmlEngine(this))
        engine->throwError(QString::fromStdString(found.error().message));
    return {};
}

bool ClipboardActions::copy(QQuickItem* owner, const QString& text) const {
    return ClipboardText::Copy(owner != nullptr ? owner->window() : nullptr, text);
}

bool TabDragRules::isDrag(double pressX, double x) const {
    return TabDrag::IsDrag({pressX, 0}, {x, 0});
}

QString TabDragRules::dropEdge(int draggedIndex, int targetIndex) const {
    const QMargins edge = TabDrag::DropEdge(draggedIndex, targetIndex);
    if (edge.left() > 0) return QStringLiteral("left");
    if (edge.right() > 0) return QStringLiteral("right");
    return {};
}

QString ToastRule::shown(const QString& message) const { return ToastShownText(message); }

}  // namespace brelk::desktop
