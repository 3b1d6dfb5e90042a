#pragma once

// The host's records in the flow editor's lists (log rows, validation results, triggers) as
// the row templates read them: the record's value type, a default one for anything else.
//
//     readonly property flowRunLogLine row: FlowRows.log(modelData)   // row.level, row.message

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariant>

#include "record_items.hpp"

namespace brelk::desktop {

class FlowRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit FlowRows(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE brelk::desktop::FlowRunLogLine log(const QVariant& row) const;
    Q_INVOKABLE brelk::desktop::FlowValidationEntry validation(const QVariant& item) const;
    Q_INVOKABLE brelk::desktop::FlowTriggerViewItem trigger(const QVariant& trigger) const;
};

}  // namespace brelk::desktop
