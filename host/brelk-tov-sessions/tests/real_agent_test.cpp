// The link against the real `brelk-code acp` built here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "brelk/common/select.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "link_test_support.hpp"

namespace brelk::sessions {
namespace {

using namespace std::chrono_literals;
using testing::Inbox;
using testing::IoThread;
using testing::Json;
using testing::RecordingLog;

// Runs the real agent program as a child process, with its data and project folders inside a
// temporary folder made anew for each test.
class RealAgent : public ::testing::Test {
  protected:
    RealAgent() { std::filesystem::create_directories(project()); }

    std::filesystem::path data() const { return tmp_ / "brelk-tov-data"; }
    std::filesystem::path project() const { return tmp_ / "project"; }

    // Every folder the agent is told to use lies below data(), so a run leaves nothing outside
    // tmp_. The process log is shared with the fixture so that tests can compare starts and exits
    // with the link's pid.
    AgentLaunch launch() const {
        AgentLaunch launch;
        launch.program = BRELK_CODE_PROGRAM;
        launch.agent_data = FolderVariable{"BRELK_TOV_AGENT_DATA", data() / "agent-data"};
        launch.state_folder = data();
        launch.archive_root = data() / "sessions";
        launch.process_log = log_;
        launch.agent_tokens = std::make_shared<AgentTokens>();
        return launch;
    }

    // Spawns the agent in the project folder but does not initialize it; each test sends that
    // request itself. A failed spawn is reported here and yields null, so callers must assert the
    // link before using it.
    std::shared_ptr<acp::Connection> start(const AgentOptions& options,
                                           acp::MessageSink sink = {}) {
        auto link = acp::spawn_agent(io_.executor(), launch(), project().string(), options,
                                     std::move(sink));
        EXPECT_TRUE(link.has_value()) << (link ? "" : link.error().message);
        return link ? *link : nullptr;
    }

    test_support::TempDir tmp_{"brelk-real-agent"};
    std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
    // Declared last and therefore destroyed first, while the log and the temporary folder still
    // exist.
    IoThread io_;
};

TEST_F(RealAgent, MaintenanceLinkInitializesAndShutsDownCleanly) {
    auto link = start(AgentOptions::defaults());
    ASSERT_TRUE(link);
    const auto initialized = io_.run(acp::initialize(*link));
    ASSERT_TRUE(initialized.has_value()) << initialized.error().message << "\n"
                                         << link->stderr_tail();
    // The project folder is new, so the agent must answer with an empty array rather than an error
    // or a missing key.
    const auto listed = io_.run(
        link->request("session/list", {{"cwd", project().string()}}, acp::limits::kListing));
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ((*listed)["sessions"], Json::array());
    // Taken before the shutdown, to look for the process afterwards.
    const auto pid = static_cast<pid_t>(link->pid());
    io_.run(link->shutdown());
    EXPECT_TRUE(test_support::process_gone(pid));
    EXPECT_EQ(log_->started(), std::vector<std::uint32_t>{link->pid()});
    const auto exits = log_->exits();
    // The size is asserted before exits[0] is read, since an empty vector would make that access
    // undefined.
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].pid, link->pid());
    EXPECT_EQ(exits[0].code, 0) << exits[0].tail;
}

// Builds one chat completion chunk that carries both the whole text and the finish reason, so a
// single event is a complete model answer.
std::string answer_event(const std::string& text) {
    return Json{
        {"choices",
         {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
        {"model", "m1"}}
        .dump();
}

TEST_F(RealAgent, SessionPromptReachesTheModelAndUpdatesArriveInOrder) {
    // Answers are queued in the order the agent will ask for them. With the two swapped, the model
    // listing would receive the event stream.
    test_support::ScriptedServer server;
    // The agent lists the models (for their effort levels) before the round.
    server.push(test_support::ScriptedResponse::body(200, R"({"data":[{"id":"m1"}]})"));
    server.push(test_support::ScriptedResponse::sse({answer_event("All done.")}));
    AgentOptions options;
    options.access = {
        .preset = "openai", .name = "Local", .address = server.url("/v1"), .allow_http = true};
    // Must match the id in the scripted model list.
    options.model = "m1";
    options.model_key = "test-key";
    options.session = "0123456789abcdef0123456789abcdef";
    options.approval_never = true;
    Inbox inbox;
    // The inbox's sink receives the messages the agent sends on its own, apart from replies to
    // requests.
    auto link = start(options, inbox.sink());
    ASSERT_TRUE(link);
    ASSERT_TRUE(io_.run(acp::initialize(*link)).has_value()) << link->stderr_tail();
    const auto opened = io_.run(link->request(
        "session/new", {{"cwd", project().string()}, {"trusted", true}, {"generateTitle", false}},
        acp::limits::kSessionNew));
    ASSERT_TRUE(opened.has_value()) << opened.error().message << "\n" << link->stderr_tail();
    // Later messages are addressed with the id the agent returns here, not with options.session.
    const std::string agent_session = (*opened)["sessionId"].get<std::string>();

    // Sending and waiting are separate steps: the first result says whether the request went out,
    // and the reply is received from the channel it carries.
    auto sent = io_.run(link->send_request("session/prompt",
                                           {{"sessionId", agent_session},
                                            {"idempotencyKey", "key-1"},
                                            {"prompt", {{{"type", "text"}, {"text", "Say hi"}}}}}));
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    // Two layers remain after the wait. The outer one fails when no reply came within 60 seconds,
    // the inner one when the agent answered with an error.
    auto reply = io_.run(common::with_timeout(sent->reply.receive(), 60s));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    ASSERT_TRUE(reply->has_value()) << reply->error().message << "\n" << link->stderr_tail();
    // The message id is the hash of the session id, a colon and the idempotency key, so the test
    // can work it out without asking the agent.
    EXPECT_EQ((**reply)["messageId"], platform::sha256_hex(agent_session + ":key-1"));

    // The round goes on after the prompt was accepted, until the agent reports idle.
    const auto messages = inbox.wait_until([](const std::vector<Json>& got) {
        // Scans the whole list, as other updates may surround the idle one. value() with a default
        // keeps updates without a "state" key from throwing.
        return std::any_of(got.begin(), got.end(), [](const Json& m) {
            const auto& update = m["params"]["update"];
            return update.value("sessionUpdate", "") == "state_update" &&
                   update.value("state", "") == "idle";
        });
    });
    const auto requests = server.requests();
    // Searched by path rather than by position, because the model listing is among the recorded
    // requests.
    const auto chat = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.target == "/v1/chat/completions";
    });
    ASSERT_NE(chat, requests.end());
    // The configured model key has to arrive as a bearer token.
    EXPECT_EQ(chat->header("authorization"), "Bearer test-key");
    EXPECT_NE(chat->body.find("Say hi"), std::string::npos);

    // The updates of the round, in the order the agent sent them.
    std::vector<std::string> kinds;
    std::string reply_text;
    for (const auto& message : messages) {
        ASSERT_EQ(message["method"], "session/update") << message.dump();
        EXPECT_EQ(message["params"]["sessionId"], agent_session);
        const auto& update = message["params"]["update"];
        kinds.push_back(update["sessionUpdate"].get<std::string>());
        // A later agent message overwrites an earlier one, so the last one is checked below.
        if (kinds.back() == "agent_message") reply_text = update.dump();
    }
    const auto user = std::find(kinds.begin(), kinds.end(), "user_message");
    const auto agent = std::find(kinds.begin(), kinds.end(), "agent_message");
    // Both must be found before the comparison: if the agent message were missing, its end
    // iterator would make the order check pass for nothing.
    ASSERT_NE(user, kinds.end());
    ASSERT_NE(agent, kinds.end());
    EXPECT_LT(user, agent);
    EXPECT_NE(reply_text.find("All done."), std::string::npos) << reply_text;

    // The exit is read from the log only after the shutdown has completed.
    io_.run(link->shutdown());
    ASSERT_EQ(log_->exits().size(), 1u);
    EXPECT_EQ(log_->exits()[0].code, 0) << log_->exits()[0].tail;
}

}  // namespace
}  // namespace brelk::sessions
