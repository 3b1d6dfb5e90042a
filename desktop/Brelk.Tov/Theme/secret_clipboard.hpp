#pragma once

// The clipboard's text for a secret box, which takes a pasted secret without the text control
// ever holding it:
//
//     SecretClipboard.text()   // the clipboard's plain text; empty when it holds none

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace brelk::desktop {

class SecretClipboard final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    Q_INVOKABLE QString text() const;
};

}  // namespace brelk::desktop
