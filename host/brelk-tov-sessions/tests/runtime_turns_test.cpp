// Failed turns, model changes, the restart notice and notices into a running agent.
#include "brelk/tov_sessions/runtime_turns.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "link_test_support.hpp"
#include "runtime_test_support.hpp"

namespace brelk::sessions::runtime {
namespace {

using namespace sessions::testing;

tov::PendingMessage runtime_turns_message(std::string key, std::string text = "hello") {
    tov::PendingMessage m;
    m.key = std::move(key);
    m.text = std::move(text);
    return m;
}

class TurnsTest : public ::testing::Test {
  protected:
    TurnsTest()
        : recorded(std::make_shared<Recorded>()),
          handle(Session::open(session_view(), tmp / "s1"), recording_environment(recorded)) {}

    std::vector<FeedRow> rows() {
        const auto s = handle.lock();
        return s->feed->read_rows(0, 100);
    }

    test_support::TempDir tmp{"runtime-turns"};
    std::shared_ptr<Recorded> recorded;
    SessionHandle handle;
};

TEST_F(TurnsTest, RepeatedErrorAddsOneEndRowAndKeepsTheFirstQueuedMessageForRetry) {
    auto s = handle.lock();
    s->view.pending = {runtime_turns_message("k1"), runtime_turns_message("k2")};
    EXPECT_FALSE(set_session_error(*s, "Agent connection closed", false).has_value());
    EXPECT_FALSE(set_session_error(*s, "Agent connection closed", false).has_value());
    EXPECT_EQ(s->view.error, "Agent connection closed");
    ASSERT_TRUE(s->view.retry_message.has_value());
    EXPECT_EQ(s->view.retry_message->key, "k1");
    EXPECT_EQ(s->view.failed_row, 0);
    EXPECT_EQ(s->view.count, 1);
    EXPECT_FALSE(s->view.failed_connection.has_value());
    const auto all = s->feed->read_rows(0, 10);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, "end");
    EXPECT_EQ(all[0].status, "error");
    EXPECT_EQ(all[0].text, "Agent connection closed");

    s->view.pending.clear();
    EXPECT_FALSE(set_session_error(*s, "Other", false).has_value());
    EXPECT_FALSE(s->view.retry_message.has_value());
    EXPECT_EQ(s->view.failed_row, 1);
}

TEST_F(TurnsTest, ConnectionFailureMarksTheConnectionAndTheEndRow) {
    auto s = handle.lock();
    s->view.choice = tov::ModelChoice{"openai", "gpt-5", "conn-1", std::nullopt};
    s->bound_options = AgentOptions{.access_version = 4};
    const auto report = set_session_error(*s, "Invalid API key.", true);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, (SessionErrorReport{"/work/app", "s1", "Invalid API key.", "conn-1", 4}));
    EXPECT_EQ(s->view.failed_connection, "conn-1");
    EXPECT_EQ(s->view.failed_version, 4);
    const auto all = s->feed->read_rows(0, 10);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].failed_connection, "conn-1");
    EXPECT_EQ(all[0].failed_provider, "openai");
}

TEST_F(TurnsTest, ClearRetryDropsTheRetryStateAndItsFiles) {
    const auto folder = tmp / "s1" / "queued-files";
    std::filesystem::create_directories(folder);
    const std::string hash(64, 'A');
    { std::ofstream(folder / hash) << "x"; }
    auto s = handle.lock();
    s->view.retry_message = runtime_turns_message("k1");
    s->view.retry_message->attachments = {{"a.png", hash}};
    s->view.failed_row = 3;
    s->clear_retry();
    EXPECT_FALSE(s->view.retry_message.has_value());
    EXPECT_FALSE(s->view.failed_row.has_value());
    EXPECT_FALSE(std::filesystem::exists(folder / hash));
}

TEST_F(TurnsTest, ModelChoiceRows) {
    const tov::ModelChoice gpt{"openai", "gpt-5", "c1", std::nullopt};
    const tov::ModelChoice gpt_high{"openai", "gpt-5", "c1", "high"};
    const tov::ModelChoice claude{"anthropic", "opus", "c2", "low"};
    struct Case {
        std::optional<tov::ModelChoice> old_choice;
        tov::ModelChoice new_choice;
        bool has_history;
        bool needs_replay;
        std::optional<std::pair<std::string, std::string>> row;  // kind, text
        std::string connection_name = {};
    };
    const Case cases[] = {
        {gpt, claude, true, false, std::pair{"model", "anthropic / opus \u00B7 low"}},
        // The connection as the person named it, where it has a name.
        {gpt, claude, true, false, std::pair{"model", "work-claude / opus \u00B7 low"},
         "work-claude"},
        {gpt, claude, true, false, std::pair{"model", "anthropic / opus \u00B7 low"}, "  "},
        {std::nullopt, gpt, true, false, std::pair{"model", "openai / gpt-5"}},
        {gpt, gpt_high, true, false, std::pair{"effort", "high"}},
        {gpt_high, gpt, true, false, std::pair{"effort", "Default"}},
        {gpt, gpt, true, false, std::nullopt},
        {gpt, claude, false, false, std::nullopt},
        {gpt, claude, true, true, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        SessionHandle h(Session::open(session_view(), tmp / ("m" + std::to_string(n++))), nullptr);
        auto s = h.lock();
        s->view.choice = c.old_choice;
        s->view.next = claude;
        s->view.error = "old";
        s->view.failed_connection = "c1";
        s->view.has_history = c.has_history;
        s->view.needs_replay = c.needs_replay;
        s->apply_model_choice(c.new_choice, c.connection_name);
        EXPECT_EQ(s->view.choice, c.new_choice);
        EXPECT_FALSE(s->view.next || s->view.error || s->view.failed_connection);
        const auto all = s->feed->read_rows(0, 10);
        if (!c.row) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].kind, c.row->first);
        EXPECT_EQ(all[0].text, c.row->second);
        EXPECT_EQ(s->view.count, 1);
    }
}

TEST_F(TurnsTest, AddFeedRowOnAnEmptyFeedGivesIndexZero) {
    auto s = handle.lock();
    EXPECT_EQ(s->add_feed_row("end", "x", "error"), 0);
    EXPECT_EQ(s->view.count, 1);
    EXPECT_GT(s->view.feed_revision, 0);
}

TEST_F(TurnsTest, RestartNoticeAndDigest) {
    const auto notice = host_restart_notice();
    EXPECT_EQ(notice.key.size(), 32u);
    EXPECT_NE(notice.key, host_restart_notice().key);
    EXPECT_EQ(notice.text,
              "The host restarted. Continue the unfinished task from the last saved step. Verify "
              "the results before "
              "repeating any actions.");
    EXPECT_TRUE(notice.is_continuation);
    EXPECT_TRUE(notice.attachments.empty());
    EXPECT_FALSE(notice.source_message_id || notice.hook_id || notice.scheduled ||
                 notice.system_instruction);

    auto s = handle.lock();
    s->interrupted_turn_key = "k1";
    s->last_agent_message_id = tov::local::join_colon("agent-1", "k1");
    EXPECT_TRUE(agent_holds_message(*s, "k1"));
    EXPECT_FALSE(agent_holds_message(*s, "k2"));
    s->last_agent_message_id = tov::local::join_colon("agent-1", "k0");
    EXPECT_FALSE(agent_holds_message(*s, "k1"));
    s->last_agent_message_id = tov::local::join_colon("agent-1", "k1");
    s->view.agent_id.reset();
    EXPECT_FALSE(agent_holds_message(*s, "k1"));
}

TEST_F(TurnsTest, CommandLockIsOnePermitPerSession) {
    auto held = handle.commands().try_acquire();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(handle.commands().try_acquire().has_value());
    SessionHandle other(Session::open(session_view("s2"), tmp / "s2"), nullptr);
    EXPECT_TRUE(other.commands().try_acquire().has_value());
    held->release();
    EXPECT_TRUE(handle.commands().try_acquire().has_value());
    EXPECT_EQ(handle.project(), "/work/app");
}

TEST_F(TurnsTest, NoticeReachesOnlyALiveAgent) {
    IoThread io;
    EXPECT_FALSE(io.run(send_notice(handle, "hello", true)));  // no agent

    FakeAgent agent;
    auto link = agent.connect(io);
    ASSERT_TRUE(link);
    handle.lock()->connection = link;
    EXPECT_FALSE(io.run(send_notice(handle, " \n\t", true)));
    handle.lock()->view.archived = true;
    EXPECT_FALSE(io.run(send_notice(handle, "hello", true)));
    handle.lock()->view.archived = false;
    EXPECT_TRUE(io.run(send_notice(handle, "[Shared Board #3] hi", false)));
    ASSERT_TRUE(agent.wait_for_lines(1));
    EXPECT_EQ(
        agent.log().lines.at(0),
        R"({"jsonrpc":"2.0","method":"session/notice","params":{"sessionId":"agent-1","text":"[Shared Board #3] hi","wakeIfIdle":false}})");
    io.run(link->shutdown());
    EXPECT_FALSE(io.run(send_notice(handle, "hello", true)));
    EXPECT_EQ(agent.log().lines.size(), 1u);
}

}  // namespace
}  // namespace brelk::sessions::runtime
