// Board and message notices written into real agent links: each session's agent is
// the scripted fake agent, which logs every line it receives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board_peer_verbs_support.hpp"
#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"

namespace brelk::host {
namespace {

namespace fake_agent = test_support::fake_agent;
using nlohmann::json;
using testing::BoardPeerHub;

// One fake agent process linked to a session as its live agent.
class LinkedAgent {
  public:
    LinkedAgent(test_support::IoThread& io, testing::FakeSession& session, std::string agent_id) {
        const json script = {{"log", log_file().string()}};
        brelk::sessions::AgentLaunch launch;
        launch.program = BRELK_FAKE_AGENT;
        auto link = brelk::sessions::acp::spawn_agent(
            io.executor(), launch, tmp_.path().string(), brelk::sessions::AgentOptions::defaults(),
            {}, fake_agent::environment(tmp_ / "script.json", script));
        EXPECT_TRUE(link.has_value());
        if (!link) return;
        link_ = *link;
        auto state = session.state().lock();
        state->connection = link_;
        state->view.agent_id = std::move(agent_id);
    }

    std::filesystem::path log_file() const { return tmp_ / "log.jsonl"; }
    // The received lines as JSON.
    std::vector<json> received() const {
        std::vector<json> out;
        for (const auto& line : fake_agent::read_log(log_file()).lines)
            out.push_back(json::parse(line));
        return out;
    }
    bool wait_for_lines(std::size_t n) const { return fake_agent::wait_for_lines(log_file(), n); }
    void shutdown(test_support::IoThread& io) {
        if (link_) io.run(link_->shutdown());
    }

  private:
    test_support::TempDir tmp_{"brelk-notice-agent"};
    std::shared_ptr<brelk::sessions::acp::Connection> link_;
};

json notice(const std::string& agent, const std::string& text) {
    return {{"jsonrpc", "2.0"},
            {"method", "session/notice"},
            {"params", {{"sessionId", agent}, {"text", text}, {"wakeIfIdle", false}}}};
}

TEST(NoticeDelivery, BoardAndDirectMessagesReachLiveAgents) {
    test_support::IoThread io;
    BoardPeerHub h(sessions::SessionNotices::to_agents());
    auto s1 = h.add("s1", "Author", "running");
    auto s2 = h.add("s2", "Peer", "running");
    auto s3 = h.add("s3", "Idle", "idle");
    auto s4 = h.add("s4", "Asleep", "idle");
    LinkedAgent a1(io, *s1, "agent-1");
    LinkedAgent a2(io, *s2, "agent-2");
    LinkedAgent a3(io, *s3, "agent-3");
    const auto run = [&](std::string action, const std::function<void(tov::TovCommand&)>& fill) {
        return io.run(verbs::dispatch_command(*h.hub, h.command(std::move(action), fill)));
    };

    // From the user: every running session; from s1: every running session but s1.
    ASSERT_TRUE(run("board-write", [](tov::TovCommand& c) {
        c.board_write = tov::BoardWriteRequest{.kind = "FACT", .summary = "s1", .detail = "proof"};
    }));
    ASSERT_TRUE(run("board-write", [](tov::TovCommand& c) {
        c.session = "s1";
        c.board_write = tov::BoardWriteRequest{.kind = "CLAIM", .summary = "parser"};
    }));
    const std::string first =
        "[Shared Board #1 \u00b7 FACT \u00b7 peer]: s1 (run `brelk board unfold 1` for detail)";
    // Each agent's lines come on its own link: wait for both, not only the one with more.
    ASSERT_TRUE(a2.wait_for_lines(2));
    ASSERT_TRUE(a1.wait_for_lines(1));
    EXPECT_EQ(a1.received(), std::vector<json>{notice("agent-1", first)});
    EXPECT_EQ(a2.received(),
              (std::vector<json>{
                  notice("agent-2", first),
                  notice("agent-2", "[Shared Board #2 \u00b7 CLAIM \u00b7 Author]: parser")}));

    // A direct message to an idle session with an agent is delivered without a wake.
    const auto to_idle = run("msg-send", [](tov::TovCommand& c) {
        c.session = "s1";
        c.key = "s3";
        c.text = "ping";
    });
    ASSERT_TRUE(to_idle) << to_idle.error().message;
    EXPECT_TRUE(to_idle->accepted);
    ASSERT_TRUE(a3.wait_for_lines(1));
    EXPECT_EQ(a3.received(),
              std::vector<json>{notice("agent-3", "[Direct Message #1 from Author (s1)]: ping")});
    EXPECT_TRUE(s3->commands().empty());
    EXPECT_TRUE(h.hub->peers().take("s3").empty());

    // Without an agent the notice waits in the registry.
    const auto to_asleep = run("msg-send", [](tov::TovCommand& c) {
        c.session = "s1";
        c.key = "s4";
        c.text = "ping";
    });
    ASSERT_TRUE(to_asleep) << to_asleep.error().message;
    EXPECT_FALSE(to_asleep->accepted);
    EXPECT_EQ(h.hub->peers().take("s4"),
              std::vector<std::string>{"[Direct Message #2 from Author (s1)]: ping"});
    EXPECT_TRUE(s4->commands().empty());

    // The idle session got nothing of the board; nothing more reached the others.
    EXPECT_EQ(a3.received().size(), 1u);
    EXPECT_EQ(a1.received().size(), 1u);
    a1.shutdown(io);
    a2.shutdown(io);
    a3.shutdown(io);
}

}  // namespace
}  // namespace brelk::host
