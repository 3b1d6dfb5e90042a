#pragma once

// When the board panel reflows for a narrow width: the summary box, the message box and each
// entry's actions move to a line of their own.
//
//     BoardPanelLayout.compact(panel.width)   // true from 1 to 559 px

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace brelk::desktop {

class BoardPanelLayout final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    // Narrower than 560 but laid out (a width of 0 is not yet).
    static bool Compact(double width) { return width > 0 && width < 560; }

    Q_INVOKABLE bool compact(double width) const { return Compact(width); }
};

}  // namespace brelk::desktop
