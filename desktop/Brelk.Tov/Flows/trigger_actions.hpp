#pragma once

// The commands that run a routine now, switch it on or off, or delete it: every place that
// offers these actions on a trigger builds its command here, so the verbs and the fields they
// fill are the same everywhere. Sending the command and showing the reply's error is the
// caller's business.
//
//     send(TriggerActions::Toggle(trigger), done);   // Enabled = the state the user wants
//     send(TriggerActions::Command(trigger, "flow-trigger-delete"), done);

#include <string>

#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/tov_command.hpp"

namespace brelk::desktop {

struct TriggerActions {
    // The trigger's project and id with the given verb; every other field as a new command has it.
    static tov::TovCommand Command(const tov::FlowTriggerView& trigger, std::string_view action);
    static tov::TovCommand RunNow(const tov::FlowTriggerView& trigger);
    static tov::TovCommand Delete(const tov::FlowTriggerView& trigger);
    // "flow-trigger-toggle" with Enabled set to the opposite of the trigger's own state.
    static tov::TovCommand Toggle(const tov::FlowTriggerView& trigger);
};

}  // namespace brelk::desktop
