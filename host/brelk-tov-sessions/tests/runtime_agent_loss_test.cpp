// A turn whose agent is lost or cancels it, from the send to the round outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_rig.hpp"
#include "brelk/tov_sessions/runtime_agent.hpp"
#include "brelk/tov_sessions/runtime_commands.hpp"
#include "brelk/tov_sessions/runtime_turns.hpp"

namespace brelk::sessions::runtime {
namespace {

using namespace sessions::testing;
using ::testing::ElementsAre;

// An agent that resumes and answers "session/prompt" with `prompt`.
Json agent_script(Json prompt) {
    // Only the prompt answer varies between tests; resume and close succeed with empty results so
    // that the turn can reach the prompt.
    return Json{{"methods",
                 {{"session/resume", {{"result", Json::object()}}},
                  {"session/close", {{"result", Json::object()}}},
                  {"session/prompt", std::move(prompt)}}}};
}

// A rig whose model resolution gives the default options.
AgentRig turn_rig(Json prompt) {
    // The resolver ignores the requested model, which keeps model settings out of these tests.
    return AgentRig(agent_script(std::move(prompt)), session_view(), [](SessionEnvironment& env) {
        env.resolve_model = [](const std::optional<tov::ModelChoice>&) {
            return std::expected<AgentOptions, ModelFailure>(AgentOptions::defaults());
        };
    });
}

// An automatic send, whose round outcome is reported.
void send_automatically(AgentRig& rig, std::string key) {
    SessionCommand send = SessionCommand::empty();
    send.action = "send";
    send.key = std::move(key);
    send.text = "build it";
    const auto outcome =
        rig.io.run(execute_command(*rig.handle, std::move(send), LockMode::try_once));
    // Success here means only that the command was carried out. How the round ended is recorded
    // later in rig.recorded->outcomes, which the tests wait for.
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
}

// Picks the rows that close a turn with an error, so their number shows how often the failure was
// reported.
std::vector<FeedRow> error_ends(const std::vector<FeedRow>& rows) {
    std::vector<FeedRow> ends;
    for (const FeedRow& row : rows)
        if (row.kind == "end" && row.status == "error") ends.push_back(row);
    return ends;
}

TEST(AgentLoss, AnAgentThatExitsDuringATurnFailsItOnceWithItsErrorOutput) {
    // The script reports the turn as running, writes to its error output, leaves the prompt
    // unanswered and exits with code 7.
    AgentRig rig = turn_rig(Json{{"before", Json::array({state_update("running")})},
                                 {"stderr", "panic: lost the model\n"},
                                 {"noAnswer", true},
                                 {"exit", 7}});
    send_automatically(rig, "k1");
    ASSERT_TRUE(
        rig.wait_until([](const Session& s) { return !s.connection && s.view.error.has_value(); }));
    ASSERT_TRUE(rig.wait_for([&] {
        // The outcomes are recorded while the rig's I/O runs, so the polling reads them under
        // their mutex.
        const std::lock_guard lock(rig.recorded->mutex);
        return !rig.recorded->outcomes.empty();
    }));
    // Takes the session's command permit and gives it back at once. Getting it means that whoever
    // held it before has finished, so a second error row from that work would already be in the
    // feed when it is counted.
    auto pass = [](SessionHandle handle) -> boost::asio::awaitable<void> {
        auto permit = co_await handle.commands().acquire();
    };
    rig.io.run(pass(*rig.handle));

    // A fixed sentence followed by the error output without its trailing newline. The same text
    // must show in the feed row, the view and the round outcome.
    const std::string text = "The agent process exited. panic: lost the model";
    const auto ends = error_ends(rig.rows());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].text, text);
    const tov::SessionView v = rig.view();
    EXPECT_EQ(v.error, text);
    EXPECT_EQ(v.state, "idle");
    ASSERT_TRUE(v.finished.has_value());
    EXPECT_EQ(v.finished->reason, "error");
    // The finished record points to the error row by its index, so both describe the same end.
    EXPECT_EQ(v.finished->row, ends[0].index);
    EXPECT_THAT(rig.recorded->outcomes,
                ElementsAre(RoundOutcome{"/work/app", "s1", "failed", text}));
}

TEST(AgentLoss, APromptTheAgentCancelsEndsCancelledWithoutAnErrorRow) {
    // The prompt is answered with an error, but the child keeps running; that is the difference
    // from the lost agent above.
    AgentRig rig = turn_rig(Json{{"error", {{"code", -32800}, {"message", "Request cancelled."}}}});
    send_automatically(rig, "k1");
    ASSERT_TRUE(rig.wait_for([&] {
        const std::lock_guard lock(rig.recorded->mutex);
        return !rig.recorded->outcomes.empty();
    }));
    // The agent's message is kept as the outcome text although the status is "cancelled" and not
    // "failed".
    EXPECT_THAT(rig.recorded->outcomes,
                ElementsAre(RoundOutcome{"/work/app", "s1", "cancelled", "Request cancelled."}));
    EXPECT_TRUE(error_ends(rig.rows()).empty());
    EXPECT_FALSE(rig.view().error.has_value());
    // A cancelled prompt leaves the link in place, ready for the next turn.
    EXPECT_TRUE(rig.link());
}

}  // namespace
}  // namespace brelk::sessions::runtime
