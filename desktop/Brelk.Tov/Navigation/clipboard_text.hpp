#pragma once

// Copying a text to the clipboard from a view: nothing for an empty text or without a
// window to copy from; else the text, as plain text.
//
//     ClipboardText::Copy(item->window(), text);

#include <QString>

class QWindow;

namespace brelk::desktop {

struct ClipboardText {
    // True when the text was put on the clipboard.
    static bool Copy(const QWindow* window, const QString& text);
};

}  // namespace brelk::desktop
