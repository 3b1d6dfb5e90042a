#pragma once

// The row of the chosen option in a drop-down list over named options, matched by key, for the
// list's current index. Views make one and call it from their bindings.
//
//     NamedOptionList lists;
//     lists.indexOf(options, QVariant::fromValue(chosen));   // -1 when nothing matches

#include <QObject>
#include <QVariant>
#include <QVariantList>

namespace brelk::desktop {

class NamedOptionList : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // The row of the option whose key is the chosen option's, or -1 (also for no choice).
    Q_INVOKABLE int indexOf(const QVariantList& options, const QVariant& chosen) const;
};

}  // namespace brelk::desktop
