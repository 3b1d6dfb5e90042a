#pragma once

// Small value rows the flow inspector lists: one input of a paused node (FlowKeyValue) and
// one output port value of a node in a run (FlowPortValue). Value equality, so in-place list
// updates keep equal rows.

#include <QMetaType>
#include <QString>
#include <string>

namespace brelk::desktop {

struct FlowKeyValue {
    Q_GADGET
    Q_PROPERTY(QString key MEMBER Key FINAL)
    Q_PROPERTY(QString value MEMBER Value FINAL)

  public:
    QString Key;
    QString Value;

    friend bool operator==(const FlowKeyValue&, const FlowKeyValue&) = default;
};

// "FlowKeyValue { Key = <key>, Value = <value> }"
QString ToString(const FlowKeyValue& value);

struct FlowPortValue {
    Q_GADGET
    Q_PROPERTY(QString nodeId MEMBER NodeId CONSTANT FINAL)
    Q_PROPERTY(QString port MEMBER Port FINAL)
    Q_PROPERTY(QString value MEMBER Value FINAL)

  public:
    QString NodeId;
    QString Port;
    QString Value;

    friend bool operator==(const FlowPortValue&, const FlowPortValue&) = default;
};

}  // namespace brelk::desktop
