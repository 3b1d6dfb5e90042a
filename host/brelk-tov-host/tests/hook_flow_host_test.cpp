// A flow of the project as a post-round hook, on the real host binary with the
// scripted fake agent behind its sessions: feedback comes back as the next round,
// queued messages hold it off, a newer run takes over from a waiting one, and the
// outcome words reach the hook row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "brelk/test_support/fake_agent.hpp"
#include "db_test_support.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
namespace fake_agent = test_support::fake_agent;
using nlohmann::json;

constexpr const char* kFlowPath = "flows/review.brelkflow";
constexpr const char* kFeedback = "Round 1: add a test for the empty input.";

// The hook's iteration, written into its feedback.
constexpr const char* kFeedbackFlow =
    "schemaVersion: '0.1'\nid: review\nname: Review\nnodes:\n"
    "  - {id: start, typeId: flow.input, parameters: {artifacts: 'iteration:text'}}\n"
    "  - {id: say, typeId: text.format, parameters: {inputCount: '1', template: 'Round {in1}: add "
    "a test for the empty "
    "input.'}}\n"
    "  - {id: out, typeId: flow.result}\n"
    "connections:\n"
    "  - {id: c1, fromNode: start, fromPort: iteration, toNode: say, toPort: in1}\n"
    "  - {id: c2, fromNode: say, fromPort: result, toNode: out, toPort: value}\n";

// {"status": "pass"}.
constexpr const char* kPassFlow =
    "schemaVersion: '0.1'\nid: review\nname: Review\nnodes:\n"
    "  - {id: start, typeId: flow.input, parameters: {artifacts: 'iteration:text'}}\n"
    "  - {id: verdict, typeId: text.format, parameters: {inputCount: '1', template: pass}}\n"
    "  - {id: out, typeId: flow.result, parameters: {fields: status}}\n"
    "connections:\n"
    "  - {id: c1, fromNode: start, fromPort: iteration, toNode: verdict, toPort: in1}\n"
    "  - {id: c2, fromNode: verdict, fromPort: result, toNode: out, toPort: status}\n";

// No flow entry: every run fails.
constexpr const char* kBrokenFlow =
    "schemaVersion: '0.1'\nid: review\nname: Review\nnodes:\n"
    "  - {id: verdict, typeId: input.value, parameters: {value: pass}}\n"
    "  - {id: out, typeId: flow.result}\n"
    "connections: [{id: c1, fromNode: verdict, fromPort: value, toNode: out, toPort: value}]\n";

// The feedback flow with a step that notes its start in `started` and then waits for
// a line on the `gate` pipe.
std::string gated_flow(const fs::path& started, const fs::path& gate) {
    return "schemaVersion: '0.1'\nid: review\nname: Review\nnodes:\n"
           "  - {id: start, typeId: flow.input, parameters: {artifacts: 'iteration:text'}}\n"
           "  - {id: wait, typeId: script.run, parameters: {language: bash, code: 'echo started >> "
           "\"" +
           started.string() + "\"; read -r line < \"" + gate.string() +
           "\"'}}\n"
           "  - {id: say, typeId: text.format, parameters: {inputCount: '2', template: 'Round "
           "{in1}: add a test for the "
           "empty input.'}}\n"
           "  - {id: out, typeId: flow.result}\n"
           "connections:\n"
           "  - {id: c1, fromNode: start, fromPort: iteration, toNode: wait, toPort: stdin}\n"
           "  - {id: c2, fromNode: start, fromPort: iteration, toNode: say, toPort: in1}\n"
           "  - {id: c3, fromNode: wait, fromPort: stdout, toNode: say, toPort: in2}\n"
           "  - {id: c4, fromNode: say, fromPort: result, toNode: out, toPort: value}\n";
}

json update(json body) {
    return {{"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params", {{"sessionId", "agent-1"}, {"update", std::move(body)}}}};
}
json reply_text(std::string text) {
    return update({{"sessionUpdate", "agent_message"},
                   {"content", {{"type", "text"}, {"text", std::move(text)}}}});
}
json hook_flow_idle() {
    return update(
        {{"sessionUpdate", "state_update"}, {"state", "idle"}, {"stopReason", "end_turn"}});
}

// A turn that takes up the prompt, answers and goes idle; `held` leaves out the idle.
json turn(bool held = false) {
    const json echo = update({{"sessionUpdate", "user_message"},
                              {"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}});
    json after = json::array({reply_text("Done.")});
    if (!held) after.push_back(hook_flow_idle());
    return {
        {"before", json::array({echo})}, {"result", json::object()}, {"after", std::move(after)}};
}

class HookFlowHost : public testing::VerbRun {
  protected:
    HookFlowHost() : VerbRun(BRELK_FAKE_AGENT) {
        use_keyless_default_model();
        host_environment_ = fake_agent::environment(script_file(), script({turn()}));
    }

    void SetUp() override {
        fs::create_directories(project_ / "flows");
        write_flow(kFeedbackFlow);
        VerbRun::SetUp();
        trust(true);
    }

    fs::path script_file() const { return tmp_ / "agent.json"; }
    fs::path agent_log() const { return tmp_ / "agent.jsonl"; }
    // The agent script: successive prompt turns (the last one repeated).
    json script(json prompts, json more = json::object()) const {
        json methods = {{"session/new", {{"result", {{"sessionId", "agent-1"}}}}},
                        {"session/close", {{"result", json::object()}}},
                        {"session/resume", {{"result", json::object()}}},
                        {"session/prompt", std::move(prompts)}};
        methods.update(more);
        return {{"log", agent_log().string()}, {"methods", std::move(methods)}};
    }
    // Replaces the script for agents started from now on.
    void use_script(const json& given) const {
        static_cast<void>(fake_agent::environment(script_file(), given));
    }

    void write_flow(const std::string& text) const {
        test_support::write_text(project_ / kFlowPath, text);
    }

    // A flow hook of the project attached to a new session; the session's id.
    std::string hooked_session(int max_iterations) {
        const auto saved = command("hook-save", {{"hook",
                                                  {{"name", "Review"},
                                                   {"targetKind", "flow"},
                                                   {"flowPath", kFlowPath},
                                                   {"maxIterations", max_iterations},
                                                   {"enabled", true}}}});
        EXPECT_TRUE(saved.hook) << saved.error.value_or("");
        if (!saved.hook) return {};
        hook_id_ = saved.hook->id;
        const auto created = command("new", {{"title", "Parser"}});
        EXPECT_TRUE(created.id) << created.error.value_or("");
        if (!created.id) return {};
        const auto attached =
            command("session-set-hook", {{"session", *created.id}, {"hookId", hook_id_}});
        EXPECT_FALSE(attached.error) << *attached.error;
        return *created.id;
    }

    tov::CommandReply send(const std::string& session, const std::string& key,
                           const std::string& text) const {
        auto reply = command("send", {{"session", session}, {"key", key}, {"text", text}});
        EXPECT_FALSE(reply.error) << *reply.error;
        return reply;
    }

    // The texts of the prompts the agent received, in order.
    std::vector<std::string> prompts() const {
        std::vector<std::string> texts;
        for (const std::string& line : fake_agent::read_log(agent_log()).lines) {
            const json message = json::parse(line, nullptr, false);
            if (!message.is_object() || message.value("method", "") != "session/prompt") continue;
            std::string text;
            for (const json& block : message["params"].value("prompt", json::array()))
                text += block.value("text", "");
            texts.push_back(std::move(text));
        }
        return texts;
    }
    bool wait_prompts(std::size_t count) const {
        return test_support::wait_for_change(tmp_.path(),
                                             [&] { return prompts().size() >= count; });
    }

    // The hook row's last outcome and error ("" for none).
    std::vector<std::string> hook_outcome() const {
        return db_test::strings(
            automation_db(),
            "SELECT coalesce(last_outcome, '') || '|' || coalesce(last_error, '') "
            "FROM hooks WHERE id = '" +
                hook_id_ + "'");
    }
    bool wait_outcome(const std::string& expected) const {
        return test_support::wait_for_change(bundle_.data_dir(), [&] {
            const auto row = hook_outcome();
            return !row.empty() && row[0] == expected;
        });
    }
    // The hook's flow runs saved so far, newest first.
    std::vector<tov::FlowRunView> saved_runs() const {
        const auto recent = command("flow-recent", {{"flowPath", kFlowPath}});
        return recent.flow_runs.value_or(std::vector<tov::FlowRunView>{});
    }
    bool wait_saved_runs(std::size_t count) const {
        return test_support::wait_for_change(bundle_.data_dir(),
                                             [&] { return saved_runs().size() >= count; });
    }
    void set_breakpoints(std::vector<std::string> nodes) const {
        ASSERT_TRUE(command("flow-breakpoints",
                            {{"flowPath", kFlowPath}, {"breakpoints", std::move(nodes)}})
                        .accepted);
    }

    // The gated flow's steps started so far.
    std::size_t gate_waits() const {
        const std::string text =
            fs::exists(started_file()) ? test_support::read_text(started_file()) : std::string();
        return static_cast<std::size_t>(std::ranges::count(text, '\n'));
    }
    bool wait_gate_waits(std::size_t count) const {
        return test_support::wait_for_change(tmp_.path(), [&] { return gate_waits() >= count; });
    }
    // Lets one waiting step of the gated flow go on.
    bool open_gate() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // Without a reader yet the open fails at once; the step opens the pipe right
            // after noting its start.
            const int fd = ::open(gate_file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                const bool written = ::write(fd, "go\n", 3) == 3;
                ::close(fd);
                return written;
            }
            if (errno != ENXIO || std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
    }
    fs::path started_file() const { return tmp_ / "started"; }
    fs::path gate_file() const { return tmp_ / "gate"; }
    void use_gated_flow() const {
        ASSERT_EQ(::mkfifo(gate_file().c_str(), 0600), 0);
        write_flow(gated_flow(started_file(), gate_file()));
    }

    // What the agent received and what the host logged, for failure messages.
    std::string diagnostics() const {
        std::string out = "agent:\n";
        for (const std::string& line : fake_agent::read_log(agent_log()).lines) out += line + "\n";
        for (const std::string& row : hook_outcome()) out += "hook row: " + row + "\n";
        for (const auto& run : saved_runs())
            out += "flow run: " + run.state + " " + run.error.value_or("") + "\n";
        if (fs::exists(bundle_.data_dir() / "sessions"))
            for (const auto& entry : fs::directory_iterator(bundle_.data_dir() / "sessions"))
                if (fs::exists(entry.path() / "session.json"))
                    out +=
                        "session: " + test_support::read_text(entry.path() / "session.json") + "\n";
        out +=
            "host log:\n" + test_support::read_text(bundle_.data_dir() / "host.log") + host_->err();
        return out;
    }

    // The statuses of the session's hook rows, in feed order.
    std::vector<std::string> hook_rows(const std::string& session) const {
        const auto page = command("page", {{"session", session}, {"offset", 0}, {"limit", 500}});
        std::vector<std::string> statuses;
        for (const auto& raw : page.rows.value_or(std::vector<tov::codec::RawJson>{})) {
            const json row = json::parse(raw.json, nullptr, false);
            if (row.is_object() && row.value("kind", "") == "hook")
                statuses.push_back(row.value("status", ""));
        }
        return statuses;
    }

    // The session's rows in feed order: "kind:status" for hook rows, "user:feedback" for the
    // user row of hook feedback, "kind:text" for the rest.
    std::vector<std::string> feed_rows(const std::string& session) const {
        const auto page = command("page", {{"session", session}, {"offset", 0}, {"limit", 500}});
        std::vector<std::string> rows;
        for (const auto& raw : page.rows.value_or(std::vector<tov::codec::RawJson>{})) {
            const json row = json::parse(raw.json, nullptr, false);
            if (!row.is_object()) continue;
            const std::string kind = row.value("kind", "");
            const json hook = row.value("hookName", json());
            const json detail = kind == "hook"                       ? row.value("status", json())
                                : kind == "user" && hook.is_string() ? json("feedback")
                                                                     : row.value("text", json());
            rows.push_back(kind + ":" + (detail.is_string() ? detail.get<std::string>() : ""));
        }
        return rows;
    }

    const json flow_ = {{"flowPath", kFlowPath}};
    std::string hook_id_;
};

TEST_F(HookFlowHost, FeedbackIsQueuedAndRunAsTheNextRound) {
    const std::string session = hooked_session(1);
    send(session, "m1", "Fix the parser.");

    // The flow answers with feedback: it goes to the agent as the next prompt.
    ASSERT_TRUE(wait_prompts(2)) << diagnostics();
    ASSERT_TRUE(wait_outcome("feedback|")) << diagnostics();
    const auto texts = prompts();
    EXPECT_EQ(texts[0], "Fix the parser.");
    EXPECT_EQ(texts[1], kFeedback);
    // Its only iteration is spent: the session says the hook gives up after this feedback,
    // right below the feedback, and so it reads again once the host has started anew.
    EXPECT_EQ(hook_rows(session), std::vector<std::string>{"limit"});
    const std::vector<std::string> round = {"user:feedback", "hook:limit", "agent:Done."};
    const auto concluded = [&](const std::vector<std::string>& rows) {
        return std::ranges::search(rows, round).begin() != rows.end();
    };
    ASSERT_TRUE(test_support::wait_for_change(tmp_.path(), [&] {
        return concluded(feed_rows(session));
    })) << ::testing::PrintToString(feed_rows(session));
    restart_host();
    EXPECT_TRUE(concluded(feed_rows(session))) << ::testing::PrintToString(feed_rows(session));

    // The hook ran once, through a flow run started by the hook for this session.
    ASSERT_TRUE(wait_saved_runs(1));
    const auto runs = saved_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].state, "succeeded");
    EXPECT_EQ(runs[0].trigger_source, "hook");
    EXPECT_EQ(runs[0].triggered_by_session, session);

    // Its one iteration is spent: the follow-up round is not reviewed, while the
    // user's next round is, from the first iteration again.
    send(session, "m2", "Thanks.");
    ASSERT_TRUE(wait_prompts(4)) << diagnostics();
    EXPECT_EQ(prompts()[2], "Thanks.");
    EXPECT_EQ(prompts()[3], kFeedback);
    ASSERT_TRUE(wait_saved_runs(2));
    EXPECT_EQ(saved_runs().size(), 2u);
}

TEST_F(HookFlowHost, AMessageQueuedDuringTheRoundHoldsTheReviewOff) {
    // The first turn stays open until the host asks about a background task.
    use_script(script({turn(true), turn()}, {{"session/cancel_background",
                                              {{"result", json::object()},
                                               {"after", json::array({hook_flow_idle()})}}}}));
    const std::string session = hooked_session(1);
    send(session, "m1", "Fix the parser.");
    ASSERT_TRUE(wait_prompts(1)) << diagnostics();
    send(session, "m2", "Also the lexer.");
    EXPECT_FALSE(command("cancelBackground", {{"session", session}, {"key", "task-1"}}).error);

    // The round that ended with a message queued is not reviewed: the queued
    // message runs next, and only its round gets the feedback.
    ASSERT_TRUE(wait_prompts(3)) << diagnostics();
    ASSERT_TRUE(wait_outcome("feedback|")) << diagnostics();
    const auto texts = prompts();
    EXPECT_EQ(texts[0], "Fix the parser.");
    EXPECT_EQ(texts[1], "Also the lexer.");
    EXPECT_EQ(texts[2], kFeedback);
    ASSERT_TRUE(wait_saved_runs(1));
    EXPECT_EQ(saved_runs().size(), 1u);
}

TEST_F(HookFlowHost, ANewerRunTakesOverFromAWaitingOne) {
    use_gated_flow();
    const std::string session = hooked_session(2);
    send(session, "m1", "Fix the parser.");
    ASSERT_TRUE(wait_gate_waits(1)) << diagnostics();

    // A new message while the review waits: the waiting run is cancelled, and the
    // new round's review starts.
    send(session, "m2", "Also the lexer.");
    ASSERT_TRUE(wait_outcome("cancelled|")) << diagnostics();
    ASSERT_TRUE(wait_gate_waits(2)) << diagnostics();
    ASSERT_TRUE(wait_saved_runs(1)) << diagnostics();
    EXPECT_EQ(saved_runs()[0].state, "cancelled");

    // The newer run goes on to deliver its feedback.
    ASSERT_TRUE(open_gate());
    ASSERT_TRUE(wait_prompts(3)) << diagnostics();
    EXPECT_EQ(prompts()[1], "Also the lexer.");
    EXPECT_EQ(prompts()[2], kFeedback);
    ASSERT_TRUE(wait_outcome("feedback|")) << diagnostics();

    // The feedback round's review (iteration 2) is the session's current run: a
    // cancel of the session reaches it.
    ASSERT_TRUE(wait_gate_waits(3)) << diagnostics();
    EXPECT_FALSE(command("cancel", {{"session", session}}).error);
    ASSERT_TRUE(wait_saved_runs(3)) << diagnostics();
    const auto runs = saved_runs();
    EXPECT_EQ(runs[0].state, "cancelled");
    EXPECT_EQ(runs[1].state, "succeeded");
    EXPECT_EQ(runs[2].state, "cancelled");
    EXPECT_TRUE(wait_outcome("cancelled|")) << diagnostics();
    EXPECT_EQ(prompts().size(), 3u);
}

TEST_F(HookFlowHost, OutcomeWordsLandOnTheHookRow) {
    write_flow(kPassFlow);
    const std::string session = hooked_session(3);
    send(session, "m1", "Fix the parser.");
    ASSERT_TRUE(wait_outcome("pass|")) << diagnostics();

    // A flow that cannot run fails the review with its error.
    write_flow(kBrokenFlow);
    send(session, "m2", "Also the lexer.");
    ASSERT_TRUE(test_support::wait_for_change(bundle_.data_dir(), [&] {
        const auto row = hook_outcome();
        return !row.empty() && row[0].starts_with("failed|Contract/graph defect");
    })) << diagnostics();
    EXPECT_EQ(prompts().size(), 2u);  // neither a pass nor a failure sends anything
}

// A preview shows a value and adds nothing to what the hook reads: the flow's own nodes make
// the verdict, while the run's record keeps what the preview showed.
TEST_F(HookFlowHost, APreviewLeavesTheVerdictToTheFlowsOwnNodes) {
    const std::string advice = "Please add a test for the empty input.";
    const std::string head = "schemaVersion: '0.1'\nid: review\nname: Review\nnodes:\n";
    const std::string show = "  - {id: show, typeId: output.preview}\n";
    const std::string feedback =
        "  - {id: advice, typeId: text.format, parameters: {inputCount: '1', template: '{in1}'}}\n";
    const std::string to_show =
        "  - {id: c1, fromNode: say, fromPort: value, toNode: show, toPort: value}\n";
    const std::string to_feedback =
        "  - {id: c2, fromNode: say, fromPort: value, toNode: advice, toPort: in1}\n";
    auto say = [](const std::string& text) {
        return "  - {id: say, typeId: input.value, parameters: {value: '" + text + "'}}\n";
    };
    struct Case {
        std::string flow;
        bool passes;
        std::string recorded;  // the run's result as its record keeps it
    };
    const std::vector<Case> cases{
        // Shows HOOK_PASS; nothing else ends the flow.
        {head + say("HOOK_PASS") + show + "connections:\n" + to_show, true,
         R"({"value":"HOOK_PASS"})"},
        // Shows the advice and hands it on as the flow's feedback.
        {head + say(advice) + show + feedback + "connections:\n" + to_show + to_feedback, false,
         R"({"advice.result":")" + advice + R"(","show.value":")" + advice + "\"}"},
        // The same advice without a preview.
        {head + say(advice) + feedback + "connections:\n" + to_feedback, false,
         R"({"result":")" + advice + "\"}"},
        // And a pass again after feedback.
        {head + say("HOOK_PASS") + show + "connections:\n" + to_show, true,
         R"({"value":"HOOK_PASS"})"},
    };
    const std::string session = hooked_session(1);
    std::size_t prompted = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        write_flow(c.flow);
        send(session, "m" + std::to_string(i), "Fix the parser.");
        // A failing review sends its feedback as the next round (one iteration: not reviewed).
        prompted += c.passes ? 1 : 2;
        ASSERT_TRUE(wait_saved_runs(i + 1)) << diagnostics();
        ASSERT_TRUE(wait_outcome(c.passes ? "pass|" : "feedback|")) << diagnostics();
        ASSERT_TRUE(wait_prompts(prompted)) << diagnostics();
        const auto texts = prompts();
        EXPECT_EQ(texts.back(), c.passes ? "Fix the parser." : advice) << diagnostics();
        const auto runs = saved_runs();
        EXPECT_EQ(runs.front().state, "succeeded");
        EXPECT_EQ(runs.front().result_json, c.recorded);
    }
    EXPECT_EQ(prompts().size(), prompted);
}

}  // namespace
}  // namespace brelk::host
