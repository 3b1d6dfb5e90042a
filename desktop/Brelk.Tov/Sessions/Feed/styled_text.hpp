#pragma once

// Plain text made safe inside styled text (Text.StyledText): "&", "<", ">" and quotes as
// entities, so the text shows as typed.
//
//     StyledText.escaped("a < b")   // "a &lt; b"

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace brelk::desktop {

class StyledText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit StyledText(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE QString escaped(const QString& text) const { return text.toHtmlEscaped(); }
};

}  // namespace brelk::desktop
