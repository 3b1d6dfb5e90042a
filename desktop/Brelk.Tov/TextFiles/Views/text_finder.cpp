#include "text_finder.hpp"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace brelk::desktop {

int TextFinder::Find(const QTextDocument& document, QStringView text, int from, bool backwards) {
    if (text.isEmpty()) return -1;
    const QString needle = text.toString();
    const QTextDocument::FindFlags flags =
        backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // The last position is the document's closing paragraph mark.
    const int end = std::max(document.characterCount() - 1, 0);
    QTextCursor match = document.find(needle, std::clamp(from, 0, end), flags);
    if (match.isNull()) match = document.find(needle, backwards ? end : 0, flags);
    return match.isNull() ? -1 : match.selectionStart();
}

}  // namespace brelk::desktop
