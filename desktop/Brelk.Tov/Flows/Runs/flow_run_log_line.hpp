#pragma once

// One log row of a run as the run details list it: the host's FlowLogRow, kept as received,
// with the texts its row shows.

#include <QObject>
#include <QString>

#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::desktop {

struct FlowRunLogLine {
    Q_GADGET
    Q_PROPERTY(QString level READ level CONSTANT FINAL)
    Q_PROPERTY(QString nodeId READ nodeId CONSTANT FINAL)
    // Present, even when empty: an empty identifier still takes its line.
    Q_PROPERTY(bool hasNodeId READ hasNodeId CONSTANT FINAL)
    Q_PROPERTY(QString message READ message CONSTANT FINAL)

  public:
    tov::FlowLogRow Row;

    QString level() const;
    QString nodeId() const;
    bool hasNodeId() const noexcept { return Row.node_id.has_value(); }
    QString message() const;

    friend bool operator==(const FlowRunLogLine&, const FlowRunLogLine&) = default;
};

}  // namespace brelk::desktop
