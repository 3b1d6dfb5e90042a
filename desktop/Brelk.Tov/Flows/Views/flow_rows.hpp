#pragma once

// The host's records in the flow editor's lists (log rows, validation results, triggers) as
// the row templates read them: a map of the members a row shows, as texts.
//
//     readonly property var row: FlowRows.log(modelData)   // {level, nodeId, hasNodeId, message}

#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace brelk::desktop {

class FlowRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit FlowRows(QObject* parent = nullptr) : QObject(parent) {}

    // {level, nodeId, hasNodeId, message}; an empty map for anything else.
    Q_INVOKABLE QVariantMap log(const QVariant& row) const;
    // {severity, nodeId, message}
    Q_INVOKABLE QVariantMap validation(const QVariant& item) const;
    // {kind, spec, concurrency, autoPaused, name}
    Q_INVOKABLE QVariantMap trigger(const QVariant& trigger) const;
};

}  // namespace brelk::desktop
