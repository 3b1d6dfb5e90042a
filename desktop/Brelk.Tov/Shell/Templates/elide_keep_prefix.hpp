#pragma once

// Trimming a caption so that both its start and its end stay readable: the first characters,
// "…", then as much of the end as fits. A long file path keeps its file name in view.
//
//     elideKeepPrefix("src/deep/nested/folders/main.cpp", font, 120, 8)   // "src/deep…s/main.cpp"
//
// Characters are code points: a surrogate pair is never split. Text that fits comes back as it
// is; when not even the kept start and "…" fit, the text is cut at its end as a plain end
// ellipsis would cut it.

#include <QtQml/qqmlregistration.h>

#include <QFont>
#include <QObject>
#include <QString>

namespace brelk::desktop {

QString elideKeepPrefix(const QString& text, const QFont& font, qreal width, int prefixLength);

// The same from QML: TextTrim.elideKeepPrefix(text, font, width, 8).
class TextTrim : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit TextTrim(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString elideKeepPrefix(const QString& text, const QFont& font, qreal width,
                                        int prefixLength = 8) const {
        return brelk::desktop::elideKeepPrefix(text, font, width, prefixLength);
    }
    // Text shown as typed inside styled text: markup characters escaped, spaces kept.
    Q_INVOKABLE QString plain(const QString& text) const;
};

}  // namespace brelk::desktop
