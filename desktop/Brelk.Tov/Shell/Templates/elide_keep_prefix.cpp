/*
 * Shortens captions by measured width and escapes text for styled display. The two surrogate-aware
 * helpers turn code point counts into string indexes, and elideKeepPrefix uses them to fix the
 * kept start and then search for the longest end that fits.
 */
#include "elide_keep_prefix.hpp"

#include <QFontMetricsF>

namespace brelk::desktop {

namespace {

// The code unit index after `count` code points from the start (or the end of the text).
qsizetype after_code_points(const QString& text, int count) {
    qsizetype at = 0;
    // A negative count gives 0, one past the end gives the text's size, and a lone surrogate
    // counts as one.
    for (int n = 0; n < count && at < text.size(); ++n)
        at += (text.at(at).isHighSurrogate() && at + 1 < text.size() &&
               text.at(at + 1).isLowSurrogate())
                  ? 2
                  : 1;
    return at;
}

// The code unit index where the last `count` code points begin (never before `floor`).
qsizetype before_code_points(const QString& text, qsizetype count, qsizetype floor) {
    qsizetype at = text.size();
    // Testing at - 2 against floor keeps a two-unit step from crossing into the kept start.
    for (qsizetype n = 0; n < count && at > floor; ++n)
        at -= (at - 2 >= floor && text.at(at - 1).isLowSurrogate() &&
               text.at(at - 2).isHighSurrogate())
                  ? 2
                  : 1;
    return at;
}

}  // namespace

QString elideKeepPrefix(const QString& text, const QFont& font, qreal width, int prefixLength) {
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString ellipsis(QChar(0x2026));
    const qsizetype prefixEnd = after_code_points(text, std::max(prefixLength, 0));
    const QString head = text.left(prefixEnd) + ellipsis;
    if (prefixEnd >= text.size() || metrics.horizontalAdvance(head) > width)
        return metrics.elidedText(text, Qt::ElideRight, width);
    // The longest end that fits after the kept start: more code points never take less room.
    qsizetype low = 0;
    // Counted in code units, so it may exceed the code points left; before_code_points then just
    // stops at prefixEnd.
    qsizetype high = text.size() - prefixEnd;
    while (low < high) {
        // Rounded up so that low = mid always advances; rounded down, low 0 and high 1 would loop
        // forever. With ten letters, a prefix of 3 and room for four at the end, mid goes 4
        // (fits), 6, 5 (too wide), leaving low at 4: "abcdefghij" becomes "abc…ghij".
        const qsizetype mid = (low + high + 1) / 2;
        const qsizetype from = before_code_points(text, mid, prefixEnd);
        if (metrics.horizontalAdvance(head + text.mid(from)) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    return head + text.mid(before_code_points(text, low, prefixEnd));
}

QString TextTrim::plain(const QString& text) const {
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            case '"':
                out += QLatin1String("&quot;");
                break;
            case ' ':
                out += QLatin1String("&nbsp;");
                break;
            // Each line break or tab becomes one space that cannot collapse or wrap, so the result
            // holds no line break; "\r\n" gives two.
            case '\n':
            case '\r':
            case '\t':
                out += QLatin1String("&nbsp;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace brelk::desktop
