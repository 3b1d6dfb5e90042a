#pragma once

// A choice of a drop-down list: the value sent to the host and its display text. The flow
// tab's trigger pickers and the routine and hook editors offer their choices as these.
//
//     NamedOption timer{"timer", TovText::Text(tov_keys::TriggerKindTimer)};
//     combo.model = options;   // a plain list shows each by its label

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <span>

namespace brelk::desktop {

struct NamedOption {
    Q_GADGET
    Q_PROPERTY(QString key MEMBER Key CONSTANT FINAL)
    Q_PROPERTY(QString label MEMBER Label CONSTANT FINAL)

  public:
    QString Key;
    QString Label;

    // The label alone, as a plain drop-down list shows it.
    Q_INVOKABLE QString toString() const { return Label; }
    friend bool operator==(const NamedOption&, const NamedOption&) = default;

    // The options as a view's list model.
    static QVariantList List(std::span<const NamedOption> options) {
        QVariantList list;
        for (const NamedOption& option : options) list.append(QVariant::fromValue(option));
        return list;
    }
};

}  // namespace brelk::desktop
