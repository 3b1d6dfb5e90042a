#pragma once

// What a toast holds: a sentence. A short message shows whole; a longer one shows its first
// sentence, cut on a word with "…" when even that is too long. What a toast leaves out belongs
// where the view lists it (a file list, a strip beside a text), which the view model decides
// with FirstSentence:
//
//     const auto [sentence, rest] = FirstSentence(message);   // "Cannot commit: …." / "Resolve …"
//     ToastShownText(message)                                 // what the card shows

#include <QString>

namespace brelk::desktop {

struct SentenceSplit {
    QString Sentence;  // the first sentence, with its end mark
    QString Rest;      // what follows it, trimmed; empty for a one-sentence message
};

// The first sentence ends at the first line break, or at ".", "!" or "?" outside brackets and
// followed by white space or the end ("a.txt" or "v1.2" end nothing).
SentenceSplit FirstSentence(const QString& message);

// A message of at most this many characters shows whole.
inline constexpr qsizetype ToastWholeLength = 200;

QString ToastShownText(const QString& message);

}  // namespace brelk::desktop
