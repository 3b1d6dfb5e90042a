// The trigger commands every routine list shares.
#include "trigger_actions.hpp"

#include <gtest/gtest.h>

namespace brelk::desktop {
namespace {

tov::FlowTriggerView Trigger(bool enabled) {
    tov::FlowTriggerView trigger;
    trigger.id = "t1";
    trigger.project = "/p";
    trigger.flow_path = "/p/flows/a.brelkflow";
    trigger.enabled = enabled;
    return trigger;
}

TEST(TriggerActions, ToggleAlwaysSetsTheWantedState) {
    EXPECT_EQ(TriggerActions::Toggle(Trigger(true)).enabled, std::optional(false));
    EXPECT_EQ(TriggerActions::Toggle(Trigger(false)).enabled, std::optional(true));
    const auto toggle = TriggerActions::Toggle(Trigger(true));
    EXPECT_EQ(toggle.action, "flow-trigger-toggle");
    EXPECT_EQ(toggle.project, "/p");
    EXPECT_EQ(toggle.trigger_id, std::optional<std::string>("t1"));
}

TEST(TriggerActions, RunNowAndDeleteFillOnlyProjectAndId) {
    for (const auto& [command, verb] :
         {std::pair{TriggerActions::RunNow(Trigger(true)), "flow-trigger-run-now"},
          std::pair{TriggerActions::Delete(Trigger(true)), "flow-trigger-delete"}}) {
        auto expected = tov::TovCommand::empty();
        expected.project = "/p";
        expected.action = verb;
        expected.trigger_id = "t1";
        EXPECT_EQ(command, expected) << verb;
        EXPECT_FALSE(command.enabled);
        EXPECT_FALSE(command.flow_path);
        EXPECT_FALSE(command.run_id);
        EXPECT_EQ(command.limit, 50);
        EXPECT_EQ(command, TriggerActions::Command(Trigger(true), verb));
    }
}

TEST(TriggerActions, TwoCallsGiveEqualDistinctCommandsAndLeaveTheTriggerAlone) {
    const auto trigger = Trigger(true);
    auto first = TriggerActions::Toggle(trigger);
    const auto second = TriggerActions::Toggle(trigger);
    EXPECT_EQ(first, second);
    EXPECT_NE(&first, &second);
    first.trigger_id = "changed";
    EXPECT_EQ(second.trigger_id, std::optional<std::string>("t1"));
    EXPECT_EQ(trigger, Trigger(true));
}

}  // namespace
}  // namespace brelk::desktop
