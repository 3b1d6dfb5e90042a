/*
 * Unpacks a variant into the value type a row template reads, through the same type check and copy
 * for each of the three records.
 */
#include "flow_rows.hpp"

#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::desktop {

FlowRunLogLine FlowRows::log(const QVariant& row) const {
    // The type must match exactly, so a variant that could merely be converted also gives the
    // default line.
    if (row.metaType() != QMetaType::fromType<tov::FlowLogRow>()) return {};
    return {row.value<tov::FlowLogRow>()};
}

FlowValidationEntry FlowRows::validation(const QVariant& item) const {
    if (item.metaType() != QMetaType::fromType<tov::FlowValidationItem>()) return {};
    return {item.value<tov::FlowValidationItem>()};
}

FlowTriggerViewItem FlowRows::trigger(const QVariant& trigger) const {
    if (trigger.metaType() != QMetaType::fromType<tov::FlowTriggerView>()) return {};
    return {trigger.value<tov::FlowTriggerView>()};
}

}  // namespace brelk::desktop
