#include "trigger_actions.hpp"

namespace brelk::desktop {

tov::TovCommand TriggerActions::Command(const tov::FlowTriggerView& trigger, std::string action) {
    auto command = tov::TovCommand::For(trigger.project, std::move(action));
    command.trigger_id = trigger.id;
    return command;
}

tov::TovCommand TriggerActions::RunNow(const tov::FlowTriggerView& trigger) {
    return Command(trigger, "flow-trigger-run-now");
}

tov::TovCommand TriggerActions::Delete(const tov::FlowTriggerView& trigger) {
    return Command(trigger, "flow-trigger-delete");
}

tov::TovCommand TriggerActions::Toggle(const tov::FlowTriggerView& trigger) {
    auto command = Command(trigger, "flow-trigger-toggle");
    command.enabled = !trigger.enabled;
    return command;
}

}  // namespace brelk::desktop
