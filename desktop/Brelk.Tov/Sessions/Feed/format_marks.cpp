#include "format_marks.hpp"

#include <algorithm>

namespace brelk::desktop {

bool FormatMarks::IsMarked(char16_t c) noexcept {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

QString FormatMarks::Visible(QStringView text) {
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return IsMarked(c.unicode()); }))
        return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!IsMarked(c.unicode())) {
            out.append(c);
            continue;
        }
        out.append(QChar(0x27E8));
        out.append(QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper());
        out.append(QChar(0x27E9));
    }
    return out;
}

}  // namespace brelk::desktop
