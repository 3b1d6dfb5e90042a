#pragma once

// Finds text in an editor's document for the find bar: the next match after a position or the
// one before it, going round the document's end, ignoring case.
//
//     const int at = TextFinder::Find(document, u"needle", editor.selectionEnd(), false);
//     if (at >= 0) editor.select(at, at + needle.size());

#include <QStringView>

class QTextDocument;

namespace brelk::desktop {

class TextFinder {
  public:
    // The start of the first match at or after `from` (before it when `backwards`), going round
    // the end (the start) of the document; -1 when the text does not occur or is empty.
    static int Find(const QTextDocument& document, QStringView text, int from, bool backwards);
};

}  // namespace brelk::desktop
