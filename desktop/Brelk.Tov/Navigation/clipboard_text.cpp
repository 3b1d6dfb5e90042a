/*
 * Puts a non-empty text on the clipboard; the window is only checked for null, not otherwise used.
 */
#include "clipboard_text.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace brelk::desktop {

bool ClipboardText::Copy(const QWindow* window, const QString& text) {
    if (text.isEmpty() || window == nullptr) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    // The mode names the ordinary clipboard, so an X11 mouse selection stays untouched.
    clipboard->setText(text, QClipboard::Clipboard);
    return true;
}

}  // namespace brelk::desktop
