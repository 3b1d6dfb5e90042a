// Reader defaults, session predicates and the hook-turn test.
#include <gtest/gtest.h>

#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::read_ok;

// Fixes what a reader gets when keys are left out, as in records that carry only part of the
// fields. These words and numbers are part of the contract: changing one changes the meaning of
// short records.
TEST(RecordHelpers, ReaderDefaults) {
    const auto session = read_ok<SessionView>(R"({"id":"s","project":"/p"})");
    EXPECT_EQ(session.state, "idle");
    EXPECT_EQ(session.title, "Session");
    const auto hook = read_ok<SessionHookView>("{}");
    EXPECT_EQ(hook.event, "after_round");
    EXPECT_EQ(hook.target_kind, "agent");
    EXPECT_EQ(hook.permission_mode, "read_only");
    const auto trigger = read_ok<FlowTriggerView>("{}");
    EXPECT_EQ(trigger.concurrency, "skip");
    EXPECT_EQ(trigger.target_kind, "flow");
    EXPECT_EQ(read_ok<ProviderConnection>(R"({"id":"c","access":{}})").status, "unverified");
    // An empty command still has a page size of 50 from offset 0, while its optional parts are
    // unset.
    const TovCommand empty = TovCommand::empty();
    EXPECT_EQ(empty.limit, 50);
    EXPECT_EQ(empty.offset, 0);
    EXPECT_FALSE(empty.session || empty.text || empty.choice || empty.secret.has_value() ||
                 empty.git_merge);
}

TEST(RecordHelpers, Roles) {
    struct Case {
        std::optional<std::string> role;
        bool routine, git, agent_title;
    };
    // Roles are matched exactly, so "Git" is not the git role. An empty or unknown role behaves
    // like none, and the agent's title is used in just the rows where neither routine nor git
    // holds.
    const Case cases[] = {
        {std::nullopt, false, false, true}, {"routine", true, false, false},
        {"git", false, true, false},        {"Git", false, false, true},
        {"", false, false, true},           {"flow", false, false, true},
    };
    for (const Case& c : cases) {
        SessionView v;
        v.role = c.role;
        EXPECT_EQ(v.is_routine(), c.routine) << c.role.value_or("(none)");
        EXPECT_EQ(v.is_git(), c.git) << c.role.value_or("(none)");
        EXPECT_EQ(v.uses_agent_title(), c.agent_title) << c.role.value_or("(none)");
    }
}

TEST(RecordHelpers, EffectiveWorkingDirectory) {
    SessionView v;
    v.project = "/p";
    EXPECT_EQ(v.effective_working_directory(), "/p");
    // Spaces and tabs alone count as no directory, the same as an empty or unset one, and the
    // project folder is used instead.
    v.working_directory = " \t ";
    EXPECT_EQ(v.effective_working_directory(), "/p");
    v.working_directory = "";
    EXPECT_EQ(v.effective_working_directory(), "/p");
    v.working_directory = "/p/wt";
    EXPECT_EQ(v.effective_working_directory(), "/p/wt");
}

// A session is an empty draft until something shows use. The default view must pass first, or the
// failures below would prove nothing about the single changes.
TEST(RecordHelpers, EmptyDraft) {
    EXPECT_TRUE(SessionView{}.is_empty_draft());
    struct Case {
        const char* what;
        void (*change)(SessionView&);
    };
    // Each row changes one field away from its default; what names the row in the failure message.
    // The lambdas capture nothing, which is what lets them convert to plain function pointers.
    const Case used[] = {
        {"git role", [](SessionView& v) { v.role = "git"; }},
        {"routine role", [](SessionView& v) { v.role = "routine"; }},
        {"archived", [](SessionView& v) { v.archived = true; }},
        {"archive transfer", [](SessionView& v) { v.archive_transfer_pending = true; }},
        {"history", [](SessionView& v) { v.has_history = true; }},
        {"replay", [](SessionView& v) { v.needs_replay = true; }},
        {"agent", [](SessionView& v) { v.agent_id = "a"; }},
        {"count", [](SessionView& v) { v.count = 1; }},
        {"state", [](SessionView& v) { v.state = "running"; }},
        {"pending", [](SessionView& v) { v.pending = {PendingMessage{.key = "k"}}; }},
        {"retry", [](SessionView& v) { v.retry_message = PendingMessage{.key = "k"}; }},
        {"question", [](SessionView& v) { v.question = Permission{}; }},
        {"background task",
         [](SessionView& v) {
             v.background_tasks = {SessionTask{"t", "make"}};
         }},
    };
    for (const Case& c : used) {
        // A new view per row keeps the changes apart, so each one alone must be enough to end the
        // draft state.
        SessionView v;
        c.change(v);
        EXPECT_FALSE(v.is_empty_draft()) << c.what;
    }
    // Title, working directory and model choice are settings a user can make before the first
    // message, so even all three together leave the draft empty.
    SessionView titled;
    titled.title = "Renamed";
    titled.working_directory = "/p/wt";
    titled.choice = ModelChoice{"openai", "gpt", "c", std::nullopt};
    EXPECT_TRUE(titled.is_empty_draft());
}

// Any non-empty hook id marks a hook turn, even a single space. Nothing is trimmed here, unlike
// the working directory above, where blanks count as unset.
TEST(RecordHelpers, HookTurn) {
    EXPECT_FALSE(PendingMessage{}.is_hook_turn());
    EXPECT_FALSE(PendingMessage{.hook_id = ""}.is_hook_turn());
    EXPECT_TRUE(PendingMessage{.hook_id = "h"}.is_hook_turn());
    EXPECT_TRUE(PendingMessage{.hook_id = " "}.is_hook_turn());
}

}  // namespace
}  // namespace brelk::tov
