// The hook verbs through the real host binary and its socket, on a temporary project.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "db_test_support.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compared word for word with the host's reply, so a change of the wording there has to be made
// here too.
constexpr const char* kTrustFirst = "Trust this project folder first to enable this action.";

class HookVerbsRun : public testing::VerbRun {
  protected:
    // Saving is refused in an untrusted project, so every test starts trusted and withdraws the
    // trust itself where that matters.
    void SetUp() override {
        VerbRun::SetUp();
        trust(true);
    }

    // A payload the host accepts. The padded name and the empty event are deliberate input: they
    // come back as "Review" and "after_round".
    static json agent_hook(json extra = json::object()) {
        json hook = {{"name", " Review "},
                     {"targetKind", "agent"},
                     {"event", ""},
                     {"model", {{"provider", "openai"}, {"model", "gpt-5"}}},
                     {"prompt", "Check the round"},
                     {"permissionMode", "auto"},
                     {"enabled", true}};
        // update() replaces whole top-level keys: a given "model" object is not merged with the
        // default one, and nullptr leaves the key in place with a JSON null.
        hook.update(extra);
        return hook;
    }

    tov::CommandReply save(json hook) const {
        return command("hook-save", {{"hook", std::move(hook)}});
    }
};

TEST_F(HookVerbsRun, SaveBoundsAndKeepsAnExistingHook) {
    // 0 stands for "not chosen" and becomes the default of 3.
    const auto saved = save(agent_hook({{"maxIterations", 0}}));
    ASSERT_FALSE(saved.error) << *saved.error;
    ASSERT_TRUE(saved.hook);
    EXPECT_TRUE(saved.accepted);
    // The payload has no id, so the host makes one of 32 characters.
    EXPECT_EQ(saved.hook->id.size(), 32u);
    EXPECT_EQ(saved.hook->name, "Review");
    EXPECT_EQ(saved.hook->event, "after_round");
    EXPECT_EQ(saved.hook->max_iterations, 3);
    EXPECT_EQ(saved.hook->permission_mode, "auto");
    ASSERT_TRUE(saved.hooks);
    EXPECT_EQ(saved.hooks->size(), 1u);
    // 50 is cut to the upper bound of 20. The unknown permission mode does not make the save fail.
    EXPECT_EQ(
        save(agent_hook({{"maxIterations", 50}, {"permissionMode", "yolo"}})).hook->max_iterations,
        20);
    // A count below one is never stored as given: it takes the default, as 0 does.
    for (const std::int32_t below : {-1, -4, std::numeric_limits<std::int32_t>::min()})
        EXPECT_EQ(save(agent_hook({{"maxIterations", below}})).hook->max_iterations, 3) << below;
    EXPECT_EQ(
        db_test::number(automation_db(), "SELECT COUNT(*) FROM hooks WHERE max_iterations < 1"), 0);
    // One save with 0, one with 50 and three below one make 5 rows: without an id each save adds a
    // hook, even under the same name.
    EXPECT_EQ(db_test::number(automation_db(), "SELECT COUNT(*) FROM hooks"), 5);

    // A flow hook always reviews read-only.
    const auto flow = save(agent_hook({{"targetKind", "flow"},
                                       {"flowPath", "hooks/check.brelkflow"},
                                       {"model", nullptr},
                                       {"maxIterations", 0}}));
    // The "auto" mode and the prompt come from the base payload, and the expectations show both
    // being replaced for a flow; the null model is accepted.
    ASSERT_TRUE(flow.hook) << flow.error.value_or("");
    EXPECT_EQ(flow.hook->permission_mode, "read_only");
    // The relative path is resolved against the project folder and stored in full.
    EXPECT_EQ(flow.hook->flow_path, (project_ / "hooks" / "check.brelkflow").string());
    EXPECT_EQ(flow.hook->prompt, "");

    // Switched off, then saved again asking for on: it stays off and keeps its id.
    const std::string id = saved.hook->id;
    const auto off = command("hook-toggle", {{"hookId", id}, {"enabled", false}});
    ASSERT_TRUE(off.hook) << off.error.value_or("");
    EXPECT_FALSE(off.hook->enabled);
    // The id makes this an update. The enabled flag of the payload does not count here;
    // hook-toggle is the way to switch an existing hook.
    const auto again = save(agent_hook({{"id", id}, {"name", "Renamed"}, {"enabled", true}}));
    ASSERT_TRUE(again.hook) << again.error.value_or("");
    EXPECT_EQ(again.hook->id, id);
    EXPECT_EQ(again.hook->name, "Renamed");
    EXPECT_FALSE(again.hook->enabled);
    // An unknown id is an error and does not create a hook under that id.
    EXPECT_EQ(save(agent_hook({{"id", "nope"}})).error, "Hook not found in this project.");
}

TEST_F(HookVerbsRun, SaveRefusals) {
    fs::create_directories(tmp_.path() / "outside");
    // "out/x.brelkflow" looks as if it were inside the project; only following the link shows that
    // it leaves it.
    fs::create_symlink(tmp_.path() / "outside", project_ / "out");
    struct Case {
        json hook;
        std::string error;
    };
    // Every entry starts from the valid payload, so the error belongs to the change made. Target
    // and event are compared with their case, and strings of blanks count as empty.
    const Case cases[] = {
        {agent_hook({{"name", " "}}), "Hook name is required."},
        {agent_hook({{"targetKind", "Agent"}}), "Unknown hook target."},
        {agent_hook({{"event", "AFTER_ROUND"}}), "Unsupported hook event."},
        {agent_hook({{"event", "before_round"}}), "Unsupported hook event."},
        {agent_hook({{"model", {{"provider", "openai"}, {"model", " "}}}}),
         "An agent hook requires a model."},
        {agent_hook({{"model", nullptr}}), "An agent hook requires a model."},
        {agent_hook({{"prompt", "  "}}), "An agent hook requires a prompt."},
        {agent_hook({{"targetKind", "flow"}, {"flowPath", ""}}), "Flow path is required."},
        {agent_hook({{"targetKind", "flow"}, {"flowPath", "../x.brelkflow"}}),
         "File outside the project."},
        {agent_hook({{"targetKind", "flow"}, {"flowPath", "out/x.brelkflow"}}),
         "File outside the project."},
    };
    for (const Case& c : cases) EXPECT_EQ(save(c.hook).error, c.error) << c.hook.dump();
    EXPECT_EQ(command("hook-save").error, "Hook payload is required.");
    // No refused payload has left a row behind.
    EXPECT_EQ(db_test::number(automation_db(), "SELECT COUNT(*) FROM hooks"), 0);
    EXPECT_EQ(command("hook-run").error, "Unknown hook command.");

    // The payload is valid this time, so the missing trust is the only reason left for the
    // refusal.
    trust(false);
    EXPECT_EQ(save(agent_hook()).error, kTrustFirst);
}

TEST_F(HookVerbsRun, ToggleAndDelete) {
    const auto saved = save(agent_hook());
    ASSERT_TRUE(saved.hook) << saved.error.value_or("");
    const std::string id = saved.hook->id;
    EXPECT_EQ(command("hook-toggle").error, "Hook id is required.");
    // A hookId that is present but empty is an error, even with a usable key beside it.
    EXPECT_EQ(command("hook-toggle", {{"hookId", ""}, {"key", id}}).error, "Hook id is required.");

    trust(false);
    // Switching off needs no trust, so a hook can still be stopped after the trust was withdrawn.
    const auto off = command("hook-toggle", {{"hookId", id}, {"enabled", false}});
    ASSERT_TRUE(off.hook) << off.error.value_or("");
    EXPECT_FALSE(off.hook->enabled);
    // Without "enabled" the toggle asks for on, and that does need trust.
    EXPECT_EQ(command("hook-toggle", {{"hookId", id}}).error, kTrustFirst);
    trust(true);
    // The key serves as the hook id when hookId is absent.
    const auto on = command("hook-toggle", {{"key", id}});
    ASSERT_TRUE(on.hook) << on.error.value_or("");
    EXPECT_TRUE(on.hook->enabled);

    EXPECT_EQ(command("hook-delete").error, "Hook id is required.");
    trust(false);
    // Deleting works without trust as well, and the reply carries the remaining hooks.
    const auto deleted = command("hook-delete", {{"hookId", id}});
    EXPECT_FALSE(deleted.error) << *deleted.error;
    EXPECT_TRUE(deleted.accepted);
    ASSERT_TRUE(deleted.hooks);
    EXPECT_TRUE(deleted.hooks->empty());
    EXPECT_EQ(db_test::number(automation_db(), "SELECT COUNT(*) FROM hooks"), 0);
    EXPECT_EQ(command("hook-delete", {{"hookId", id}}).error, "Hook not found in this project.");
}

}  // namespace
}  // namespace brelk::host
