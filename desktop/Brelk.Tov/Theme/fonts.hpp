#pragma once

// The program's fonts: the embedded Inter faces as the interface font, and the monospace list
// for commands, paths and code.

#include <QtQml/qqmlregistration.h>

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>

namespace brelk::desktop::theme {

class Fonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString interfaceFamily READ interfaceFamily CONSTANT FINAL)
    Q_PROPERTY(QStringList monoFamilies READ monoFamilies CONSTANT FINAL)

  public:
    explicit Fonts(QObject* parent = nullptr) : QObject(parent) {}

    // Registers the embedded Inter faces with the font database; false when one is missing.
    static bool register_embedded();

    static QString interfaceFamily() { return QStringLiteral("Inter"); }
    static QStringList monoFamilies();

    // Inter at a pixel size and weight.
    Q_INVOKABLE static QFont interfaceFont(double pixelSize, int weight = 400);
    // The first installed of the monospace families, the system's monospace family last.
    Q_INVOKABLE static QFont monoFont(double pixelSize, int weight = 400);
};

}  // namespace brelk::desktop::theme
