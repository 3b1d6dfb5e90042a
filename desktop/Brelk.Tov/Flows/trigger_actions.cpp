#include "trigger_actions.hpp"

#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::desktop {

tov::TovCommand TriggerActions::Command(const tov::FlowTriggerView& trigger,
                                        std::string_view action) {
    auto command = tov::TovCommand::For(trigger.project, action);
    command.trigger_id = trigger.id;
    return command;
}

tov::TovCommand TriggerActions::RunNow(const tov::FlowTriggerView& trigger) {
    return Command(trigger, tov::verbs::flow_trigger_run_now);
}

tov::TovCommand TriggerActions::Delete(const tov::FlowTriggerView& trigger) {
    return Command(trigger, tov::verbs::flow_trigger_delete);
}

tov::TovCommand TriggerActions::Toggle(const tov::FlowTriggerView& trigger) {
    auto command = Command(trigger, tov::verbs::flow_trigger_toggle);
    command.enabled = !trigger.enabled;
    return command;
}

}  // namespace brelk::desktop
