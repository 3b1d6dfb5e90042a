#include "toast_text.hpp"

namespace brelk::desktop {

SentenceSplit FirstSentence(const QString& message) {
    const QString text = message.trimmed();
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n')) return {text.left(i).trimmed(), text.mid(i + 1).trimmed()};
        if (c == QLatin1Char('(') || c == QLatin1Char('[')) ++depth;
        if ((c == QLatin1Char(')') || c == QLatin1Char(']')) && depth > 0) --depth;
        const bool end_mark =
            c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
        if (depth == 0 && end_mark && (i + 1 == text.size() || text[i + 1].isSpace()))
            return {text.left(i + 1), text.mid(i + 1).trimmed()};
    }
    return {text, {}};
}

QString ToastShownText(const QString& message) {
    const QString text = message.trimmed();
    if (text.size() <= ToastWholeLength) return text;
    const QString sentence = FirstSentence(text).Sentence;
    if (sentence.size() <= ToastWholeLength) return sentence;
    // Cut on the last word boundary that fits, the ellipsis included.
    const qsizetype room = ToastWholeLength - 1;
    qsizetype cut = sentence.lastIndexOf(QLatin1Char(' '), room);
    if (cut <= 0) cut = room;
    return sentence.left(cut).trimmed() + QChar(0x2026);
}

}  // namespace brelk::desktop
