// The hub's runtime of each agent session: its factory, its commands and their replies.
#include "brelk/tov_host/sessions/agent_sessions.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "hub_fakes.hpp"

namespace brelk::host {
namespace {

namespace runtime = brelk::sessions::runtime;

// The input pairs a command's result with its accepted flag. A successful result passes the flag
// through; a failed one becomes either a reply that carries an error or an unexpected value,
// depending on the kind of error.
TEST(AgentSessions, RepliesCarryAcceptanceAndModelRefusals) {
    auto accepted = sessions::command_reply({runtime::CommandResult{}, true});
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->accepted);
    EXPECT_FALSE(accepted->error.has_value());
    EXPECT_FALSE(sessions::command_reply({runtime::CommandResult{}, false})->accepted);

    // A refusal marked with true asks for a model choice. It comes back as a normal reply with
    // requires_model set, so a caller that only tests for an unexpected value would miss the error
    // text.
    auto model = sessions::command_reply(
        {std::unexpected(runtime::CommandError::refusal("Select a provider.", true)), false});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->error, "Select a provider.");
    EXPECT_TRUE(model->requires_model);
    EXPECT_FALSE(model->accepted);

    // Plain refusals and failures are returned as unexpected values with their message unchanged.
    // The failure below is paired with true, which shows that the accepted flag does not turn an
    // error into a reply.
    auto refused = sessions::command_reply(
        {std::unexpected(runtime::CommandError::refusal("Empty message.")), false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Empty message.");
    auto failed = sessions::command_reply(
        {std::unexpected(runtime::CommandError::failure("Agent connection closed")), true});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Agent connection closed");
}

TEST(AgentSessions, TheFactoryOpensEachSessionOverItsFolder) {
    test_support::TempDir tmp("agent-sessions");
    test_support::IoThread io;
    testing::FakeServices fakes;
    auto hub = sessions::start(fakes.services());
    std::vector<std::string> published;
    runtime::SessionEnvironment base;
    // The observer has to be set before base is moved into the factory. It records only the ids,
    // which is enough to count the published views.
    base.view_observer = [&published](tov::SessionView view) { published.push_back(view.id); };
    ASSERT_TRUE(hub->install_runtime_factory(sessions::make_agent_sessions(
        {.sessions_dir = tmp.path(), .executor = io.executor()}, hub, std::move(base))));

    // The id also names the session's folder: 32 times the letter a, directly below sessions_dir.
    const std::string id(32, 'a');
    auto session = hub->spawn_session_runtime(testing::session_view(id, "/work/app"));
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)->view().project, "/work/app");
    {
        // The state stays locked only within this block, because the command below changes the
        // same state from the I/O thread. The first feed row gets index 0, and the Attention
        // refers to that row.
        auto state = (*session)->state().lock();
        EXPECT_EQ(state->folder, tmp.path() / id);
        EXPECT_EQ(state->add_feed_row("end", "x", "error"), 0);
        state->view.finished = tov::Attention{"/work/app", id, 0, "error", {}, {}, {}};
    }
    // The command lock is exclusive, so a second try fails while it is held. It must be released
    // before the next command, which waits for the lock and would otherwise not finish.
    auto held = (*session)->try_lock_commands();
    ASSERT_TRUE(held);
    EXPECT_FALSE((*session)->try_lock_commands());
    held.reset();

    // The command "seen" clears the finished mark and publishes one view, though its reply says
    // accepted is false. The single id in published also shows that the direct edits of the state
    // above published nothing.
    tov::TovCommand seen = tov::TovCommand::empty();
    seen.action = "seen";
    auto reply = io.run((*session)->execute_command(seen, links::CommandLockWait::wait));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->accepted);
    EXPECT_FALSE((*session)->view().finished.has_value());
    EXPECT_EQ(published, std::vector<std::string>{id});

    // Text made only of blanks counts as empty. The refusal arrives as an unexpected value with
    // the localized message, and try_once suffices because nobody holds the command lock now.
    tov::TovCommand blank = tov::TovCommand::empty();
    blank.action = "send";
    blank.key = "k1";
    blank.text = "  ";
    auto refused = io.run((*session)->execute_command(blank, links::CommandLockWait::try_once));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, tov::tov_text::text("EmptyMessage"));
}

}  // namespace
}  // namespace brelk::host
