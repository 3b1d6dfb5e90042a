/*
 * Reads the clipboard anew on each call, giving an empty string without a clipboard object.
 */
#include "secret_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace brelk::desktop {

QString SecretClipboard::text() const {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

}  // namespace brelk::desktop
