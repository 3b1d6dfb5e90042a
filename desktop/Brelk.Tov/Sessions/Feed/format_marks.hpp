#pragma once

// Invisible and direction-changing format characters made visible, for texts a person must
// read exactly as they will run (the command of a permission question and its folder): each
// zero-width character (U+200B to U+200D, U+FEFF), direction mark (U+200E, U+200F), embedding,
// override (U+202A to U+202E) and isolate (U+2066 to U+2069) becomes a visible mark naming
// its code point, so a command cannot be made to read as another one.
//
//     FormatMarks::Visible(u"rm -rf \u202E/tmp")   // "rm -rf ⟨U+202E⟩/tmp"
//     FormatMarks.visible(row.commandText)          // the same from QML

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringView>

namespace brelk::desktop {

class FormatMarks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit FormatMarks(QObject* parent = nullptr) : QObject(parent) {}

    // Whether the character is one that is shown as a mark.
    static bool IsMarked(char16_t c) noexcept;
    // The text with each such character replaced by "⟨U+XXXX⟩"; other text unchanged.
    static QString Visible(QStringView text);

    Q_INVOKABLE QString visible(const QString& text) const { return Visible(text); }
};

}  // namespace brelk::desktop
