#pragma once

// The lint gate's negative fixture: a type with one FINAL member and one that is not. A binding
// through the second cannot be compiled ahead of time (a subclass could shadow the member), and
// the gate has to say so.

#include <QtQml/qqml.h>

#include <QObject>
#include <QString>

namespace brelk::desktop::lint {

class LintProbe : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The fixture is only linted.")
    Q_PROPERTY(QString sealed READ sealed NOTIFY sealedChanged FINAL)
    Q_PROPERTY(QString open READ open NOTIFY openChanged)

  public:
    QString sealed() const { return sealed_; }
    QString open() const { return open_; }

  signals:
    void sealedChanged();
    void openChanged();

  private:
    QString sealed_;
    QString open_;
};

}  // namespace brelk::desktop::lint
