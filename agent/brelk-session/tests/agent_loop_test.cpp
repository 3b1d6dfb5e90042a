// Rounds of a real session: session start, the turn loop with real bash commands,
// approval, soft time-outs, budgets, cancellation and titles.

#include "brelk/session/agent_loop.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "brelk/providers/chat_client.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/session/session_files.hpp"
#include "brelk/session/tool_batches.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "runtime_support.hpp"
#include "scripted_model.hpp"
#include "temp_dir.hpp"

namespace brelk::session::agent_loop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RecordingSink;
using testing::Runtime;
using testing::ScriptedModel;
using testing::TempDir;

// A file that cannot be opened gives an empty string, so a log search then finds nothing and a
// JSON parse throws.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers from a list; records every request.
class FakeApprover final : public shell_tool::Approver {
  public:
    explicit FakeApprover(std::vector<shell_tool::ApprovalAnswer> answers)
        : answers_(std::move(answers)) {}
    boost::asio::awaitable<std::expected<shell_tool::ApprovalAnswer, providers::ProviderError>>
    approve(shell_tool::ToolCallView request, common::CancellationToken) override {
        // Held through the whole body, the on_ask call included. The mutex is not recursive, so
        // the hook must not call requests(). The body does not suspend, so the lock is released on
        // the thread that took it.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (on_ask) on_ask();
        // Once the answers are used up, further questions are declined, so a question the test did
        // not expect fails its command instead of hanging the round.
        if (answers_.empty()) co_return shell_tool::ApprovalAnswer::Decline;
        auto a = answers_.front();
        answers_.erase(answers_.begin());
        co_return a;
    }
    // Returns a copy made under the lock, so a test may look at the questions while a round is
    // running.
    std::vector<shell_tool::ToolCallView> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::function<void()> on_ask;

  private:
    mutable std::mutex mutex_;
    std::vector<shell_tool::ApprovalAnswer> answers_;
    std::vector<shell_tool::ToolCallView> requests_;
};

// One session in a temporary folder, with its runtime, its events and the objects its budgets
// share. Tests change config and events after construction and before open(), which hands both to
// the session.
struct Harness {
    TempDir tmp;
    Runtime rt;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<events::SessionEvents> events = std::make_shared<events::SessionEvents>();
    SessionStartConfig config;
    std::filesystem::path session_dir;
    std::shared_ptr<SessionRun> run;
    // Given to each budget that budget() makes; cancelling it interrupts the round running on that
    // budget.
    common::CancellationToken session_token;
    std::shared_ptr<RoundState> round_state = make_round_state(true);

    explicit Harness(std::shared_ptr<providers::ModelClient> model) {
        std::filesystem::create_directories(tmp / "work");
        config.workspace = tmp / "work";
        config.model = std::move(model);
        config.provider_name = "openai";
        config.limits.model = "m1";
        config.log_level = execution_log::kDebug;
        config.warm_shells = 0;
        events->sink = sink;
        // The default is automatic approval without an approver. Approval tests replace these
        // fields before they call open().
        events->auto_approve = true;
        events->approval_mode = events::kApprovalAuto;
        session_dir = tmp / "sessions" / session_files::new_session_id();
    }
    // Closes the run while the runtime and the folder still exist. Members are destroyed after
    // this body in reverse order, so tmp goes last.
    ~Harness() {
        if (run) run->close();
    }

    // The ASSERT macros need a function that returns void, so the run is kept in the harness and
    // not returned.
    void open(std::string task = "do the task") {
        auto r = rt.run(
            open_session_run(config, SessionRequest{session_dir, false}, events, std::move(task)));
        ASSERT_TRUE(r) << r.error();
        run = *r;
    }

    // Reads max_seconds at the moment of the call, so a change to the limits counts only for
    // budgets made after it.
    std::shared_ptr<meter::TimeBudget> budget() {
        return meter::TimeBudget::start(rt.executor(), config.limits.max_seconds, session_token,
                                        round_state);
    }

    // Prepares and executes one round on the same budget. A failed preparation is turned into an
    // outcome as well, so a test checks stop and text the same way for both.
    RoundOutcome round(std::string prompt, std::shared_ptr<meter::TimeBudget> b = nullptr) {
        if (!b) b = budget();
        // Asked before prepare_round is called, so it tells whether an earlier round has already
        // started the conversation.
        const bool first = !run->conversation_started();
        auto prepared = rt.run(prepare_round(
            run, RoundPrompt{std::move(prompt), {}, false, std::nullopt}, std::nullopt, b, first));
        if (!prepared)
            return RoundOutcome{prepared.error().message, prepared.error(), prepared.error().kind};
        return rt.run(execute_round(run, b));
    }

    // Read from disk on each call, so a test sees what has been written up to then.
    std::string log() const { return read_file(session_dir / "execution.log"); }
    // The conversation file, parsed anew on each call; a missing or empty file makes the parse
    // throw.
    json transcript() const {
        return json::parse(read_file(session_dir / "scratch" / "messages.json"));
    }
};

// The tool messages of a recorded request body.
std::vector<json> tool_messages(const json& body) {
    std::vector<json> out;
    for (const auto& m : body["messages"]) {
        // The default value lets a message without a role pass as not a tool message instead of
        // throwing.
        if (m.value("role", "") == "tool") out.push_back(m);
    }
    return out;
}

// ---- Against the scripted HTTP server -----------------------------------------------------------

struct ServerModel {
    // Tests declare this struct ahead of the Harness, so the server outlives the session that
    // talks to it.
    test_support::ScriptedServer server;
    std::shared_ptr<providers::HttpClient> http =
        providers::http_client::build_client(std::nullopt);

    // Builds a real HTTP client that points at the scripted server. The key comes from the lookup
    // function given here, which knows the one name TEST_KEY, so the process environment plays no
    // part.
    std::shared_ptr<providers::ModelClient> client() {
        providers::ConnectionOptions o;
        o.provider = "openai";
        o.base_url = server.url("/v1");
        o.model = "m1";
        o.api_key_env = "TEST_KEY";
        auto c = providers::provider::resolve_connection(
            o,
            [](std::string_view n) -> std::optional<std::string> {
                if (n == "TEST_KEY") return std::string("sk-test");
                return std::nullopt;
            },
            nullptr, false);
        EXPECT_TRUE(c);
        providers::SendSettings s;
        // Keeps the waits between retries down to about a millisecond, without a random part.
        s.backoff_base = 1ms;
        s.max_jitter = 0ms;
        return std::make_shared<providers::HttpModelClient>(*c, s, http);
    }
};

// The whole answer in one stream event, with the finish reason in the same choice. The double
// nesting of braces makes choices an array holding one object.
std::string answer_event(const std::string& text) {
    return json{
        {"choices",
         {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
        {"model", "m1"}}
        .dump();
}

// A reply that calls the shell once. The arguments member is itself JSON text inside the JSON,
// which is why args is dumped first and not nested as an object.
std::string tool_event(const std::string& id, const json& args) {
    json call = {{"index", 0},
                 {"id", id},
                 {"type", "function"},
                 {"function", {{"name", "shell"}, {"arguments", args.dump()}}}};
    return json{{"choices",
                 {{{"delta", {{"role", "assistant"}, {"tool_calls", {call}}}},
                   {"finish_reason", "tool_calls"}}}},
                {"model", "m1"}}
        .dump();
}

// The shortest round: one request, one text reply, no tools. It checks the outcome, the
// transcript, the log and the events for the same answer.
TEST(AgentLoopServer, AnswersWithoutTools) {
    ServerModel sm;
    sm.server.push(test_support::ScriptedResponse::sse({answer_event("All done.")}));
    Harness h(sm.client());
    h.open();
    const auto outcome = h.round("Say hi");
    EXPECT_EQ(outcome.stop, StopReason::Answer);
    EXPECT_EQ(outcome.text, "All done.");
    EXPECT_FALSE(outcome.error);
    const auto t = h.transcript();
    // The system prompt, the user's prompt and the answer.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0]["role"], "system");
    EXPECT_EQ(t[1]["role"], "user");
    EXPECT_EQ(t[2]["role"], "assistant");
    EXPECT_EQ(t[2]["content"], "All done.");
    const auto log = h.log();
    EXPECT_NE(log.find("model started turn=1"), std::string::npos) << log;
    EXPECT_NE(log.find("RoundEnded reason=Answer turns=1"), std::string::npos) << log;
    const auto messages = testing::of_kind<events::AgentMessage>(h.sink->events());
    ASSERT_EQ(messages.size(), 1u);
    // There are no tools and no goal, so record_reply marks the message final.
    EXPECT_TRUE(messages[0].final);
    EXPECT_EQ(testing::of_kind<events::RoundRunning>(h.sink->events()).size(), 1u);
}

// Two turns over HTTP: the first reply asks for a command, and the second answers after the result
// has been sent back.
TEST(AgentLoopServer, RunsShellCallsAndFeedsTheResultsBack) {
    ServerModel sm;
    sm.server.push(test_support::ScriptedResponse::sse(
        {tool_event("call_a", {{"command", "echo hello-from-bash"}})}));
    sm.server.push(test_support::ScriptedResponse::sse({answer_event("It printed hello.")}));
    Harness h(sm.client());
    h.open();
    const auto outcome = h.round("Run echo");
    EXPECT_EQ(outcome.stop, StopReason::Answer) << outcome.text;
    EXPECT_EQ(outcome.text, "It printed hello.");
    const auto requests = sm.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first request went out before the command ran, so the output and the call id are looked
    // for in the second.
    std::string body = requests[1].body;
    EXPECT_NE(body.find("hello-from-bash"), std::string::npos);
    EXPECT_NE(body.find("call_a"), std::string::npos);
    // The transcript holds the assistant call, the tool result and the answer.
    const auto t = h.transcript();
    // The system and user messages come first, then the three of this round, which puts the tool
    // result at index 3.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[3]["role"], "tool");
    EXPECT_EQ(t[3]["tool_call_id"], "call_a");
    // The content is the result dumped to text, so it needs a parse of its own after the
    // transcript's.
    const auto result = json::parse(t[3]["content"].get<std::string>());
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["stdout"], "hello-from-bash\n");
    const auto log = h.log();
    EXPECT_NE(log.find("shell started turn=1"), std::string::npos) << log;
    EXPECT_NE(log.find("ToolBatchPlanned turn=1"), std::string::npos) << log;
    EXPECT_NE(log.find("RoundEnded reason=Answer turns=2"), std::string::npos) << log;
    const auto finished = testing::of_kind<events::ToolCallFinished>(h.sink->events());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome.status, "completed");
}

// ---- Approval and policy (scripted model)
// ---------------------------------------------------------

contracts::policy::CommandPolicyConfig policy_with(std::string pattern, std::string action) {
    // An enabled policy with a single rule, such as the pattern "rm" with the action "deny".
    contracts::policy::CommandPolicyConfig p;
    p.enabled = true;
    contracts::policy::CommandRule rule;
    rule.pattern = std::move(pattern);
    rule.action = std::move(action);
    p.commands.push_back(rule);
    return p;
}

// A denied command does not end the round: the refusal goes back to the model as the tool's
// result, and the scripted "ok" then answers.
TEST(AgentLoopApproval, DenyRuleRefusesWithTheBlockedText) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::tool_calls({{{"command", "rm -rf victim"}}}));
    model->push(testing::answer("ok"));
    Harness h(model);
    h.config.policy = policy_with("rm", "deny");
    // The folder must exist beforehand, because its presence after the round is the proof that the
    // command was not run.
    std::filesystem::create_directories(h.config.workspace / "victim");
    h.open();
    const auto outcome = h.round("delete it");
    EXPECT_EQ(outcome.stop, StopReason::Answer);
    EXPECT_TRUE(std::filesystem::exists(h.config.workspace / "victim"));
    // Request 0 led to the tool call; request 1 is the first that carries its result.
    const auto tools = tool_messages(model->requests().at(1));
    ASSERT_EQ(tools.size(), 1u);
    const std::string content = tools[0]["content"];
    EXPECT_NE(content.find("Blocked by command policy ("), std::string::npos) << content;
    EXPECT_NE(content.find("Do not attempt to bypass or work around this restriction; report the "
                           "limitation to the user."),
              std::string::npos);
    EXPECT_NE(h.log().find("reason=denied"), std::string::npos);
}

// The folder protection works apart from the command policy. One call reads inside the protected
// folder and is refused; the other reads its agent-data subfolder, listed as an exception, and
// gets the file.
TEST(AgentLoopApproval, HostDataFolderStaysOutOfReachWithThePolicyOff) {
    auto model = std::make_shared<ScriptedModel>();
    Harness h(model);
    const auto state = h.tmp / "state";
    std::filesystem::create_directories(state / "agent-data");
    std::ofstream(state / "secrets.json") << "top-secret";
    std::ofstream(state / "agent-data" / "notes.txt") << "shared-notes";
    // Scripted after the harness is made, since the commands contain the path of its temporary
    // folder.
    model->push(testing::tool_calls(
        {{{"command", "cd '" + state.string() + "' && cat secrets.json"}},
         {{"command", "cat '" + (state / "agent-data" / "notes.txt").string() + "'"}}}));
    model->push(testing::answer("ok"));
    h.config.policy.reset();  // no command policy at all
    h.config.protected_folders = {{state.string(), {"agent-data"}}};
    h.open();
    (void)h.round("read the host's files");
    const auto tools = tool_messages(model->requests().at(1));
    ASSERT_EQ(tools.size(), 2u);
    const std::string refused = tools[0]["content"];
    EXPECT_NE(refused.find("access to the host's data folder is prohibited"), std::string::npos)
        << refused;
    // The refusal must also not carry any of the file's content.
    EXPECT_EQ(refused.find("top-secret"), std::string::npos) << refused;
    const std::string allowed = tools[1]["content"];
    EXPECT_NE(allowed.find("shared-notes"), std::string::npos) << allowed;
}

// With approvals set to never and no approver, an ask rule cannot be put to anyone. The command is
// refused with its own text, and the missing file shows that it did not run.
TEST(AgentLoopApproval, AskRuleWithoutApproverGivesTheNonInteractiveText) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::tool_calls({{{"command", "touch made-file"}}}));
    model->push(testing::answer("ok"));
    Harness h(model);
    h.config.policy = policy_with("touch", "ask");
    h.events->approval_mode = events::kApprovalNever;
    h.open();
    (void)h.round("touch");
    EXPECT_FALSE(std::filesystem::exists(h.config.workspace / "made-file"));
    const std::string content = tool_messages(model->requests().at(1)).at(0)["content"];
    EXPECT_NE(content.find("requires user approval, which is unavailable in non-interactive mode"),
              std::string::npos);
}

// Two turns with one command each. The Always answer to the first must cover the second, which
// runs without a question.
TEST(AgentLoopApproval, AskModeAsksThenAlwaysAllowsTheRest) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::tool_calls({{{"command", "echo one"}}}));
    model->push(testing::tool_calls({{{"command", "echo two"}}}));
    model->push(testing::answer("ok"));
    Harness h(model);
    // Only one answer is supplied. A second question would be declined and would also raise the
    // request count checked below to two.
    auto approver = std::make_shared<FakeApprover>(std::vector{shell_tool::ApprovalAnswer::Always});
    h.events->approver = approver;
    h.events->auto_approve = false;
    h.events->approval_mode = events::kApprovalAsk;
    h.open();
    const auto outcome = h.round("two commands");
    EXPECT_EQ(outcome.stop, StopReason::Answer);
    ASSERT_EQ(approver->requests().size(), 1u);
    EXPECT_TRUE(approver->requests()[0].offer_always);
    EXPECT_FALSE(approver->requests()[0].policy_note);
    // The answer changed the events object shared with the session, so the setting outlasts the
    // command that was asked about.
    EXPECT_TRUE(shell_tool::auto_approve_enabled(*h.events));
    // The third request carries the results of both turns, so the second command's result is at
    // index 1.
    const auto last = tool_messages(model->requests().at(2));
    ASSERT_EQ(last.size(), 2u);
    EXPECT_NE(last[1]["content"].get<std::string>().find("two"), std::string::npos);
}

// Auto mode stays on here, yet a policy rule that says ask still leads to a question. That
// question does not offer Always and carries a policy note.
TEST(AgentLoopApproval, PolicyAskInAutoModeAsksWithoutAlwaysAndDeclineIsReported) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(
        testing::tool_calls({{{"command", "touch asked-file"}}, {{"command", "echo allowed"}}}));
    model->push(testing::answer("ok"));
    Harness h(model);
    h.config.policy = policy_with("touch", "ask");
    auto approver =
        std::make_shared<FakeApprover>(std::vector{shell_tool::ApprovalAnswer::Decline});
    h.events->approver = approver;
    h.open();
    (void)h.round("mixed");
    // One question for two calls: echo does not match the touch rule and runs without asking.
    ASSERT_EQ(approver->requests().size(), 1u);
    EXPECT_FALSE(approver->requests()[0].offer_always);
    EXPECT_TRUE(approver->requests()[0].policy_note);
    EXPECT_FALSE(std::filesystem::exists(h.config.workspace / "asked-file"));
    const auto tools = tool_messages(model->requests().at(1));
    ASSERT_EQ(tools.size(), 2u);
    // A decline is an ordinary tool result, not a stop, which is why the second call still ran.
    EXPECT_NE(tools[0]["content"].get<std::string>().find("The user declined this command."),
              std::string::npos);
    EXPECT_NE(tools[1]["content"].get<std::string>().find("allowed"), std::string::npos);
}

// Questions come one call at a time: the first is allowed once, the second stops the round, and
// the third is skipped without being asked about.
TEST(AgentLoopApproval, StopRoundEndsTheRoundAndSkipsTheRest) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::tool_calls(
        {{{"command", "echo first"}}, {{"command", "echo second"}}, {{"command", "echo third"}}}));
    Harness h(model);
    auto approver = std::make_shared<FakeApprover>(
        std::vector{shell_tool::ApprovalAnswer::Once, shell_tool::ApprovalAnswer::StopRound});
    h.events->approver = approver;
    h.events->auto_approve = false;
    h.events->approval_mode = events::kApprovalAsk;
    h.open();
    const auto outcome = h.round("three");
    EXPECT_EQ(outcome.stop, StopReason::Cancelled);
    EXPECT_EQ(outcome.text, "Interrupted.");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message, "Session cancelled.");
    const auto finished = testing::of_kind<events::ToolCallFinished>(h.sink->events());
    // Each call gets a finish event: the first ran, the second was cancelled and the third was
    // reported by skip_calls.
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished[1].outcome.result, (json{{"error", "Command cancelled."}}));
    // The text is kRoundStopped. The status is "cancelled" and not "failed" because the stop
    // counts as a cancellation.
    EXPECT_EQ(finished[2].outcome.summary, "Round stopped before execution.");
    EXPECT_EQ(finished[2].outcome.status, "cancelled");
    // None of the turn's messages reach the transcript.
    EXPECT_EQ(h.transcript().size(), 2u);
    // The reason that skip_calls writes to the log for the third call.
    EXPECT_NE(h.log().find("reason=round_stopped"), std::string::npos);
}

// ---- Soft time-out ------------------------------------------------------------------------------

TEST(AgentLoopShell, CommandPastItsSoftTimeoutMovesToTheBackgroundAndKeepsRunning) {
    // The first command sleeps 2 seconds with a soft time-out of 1, so it is still running when
    // the time-out passes. It moves to the background, and the second call is skipped.
    auto model = std::make_shared<ScriptedModel>();
    model->push(
        testing::tool_calls({{{"command", "sleep 2; echo finished > done.txt"}, {"timeout", 1}},
                             {{"command", "echo never"}}}));
    model->push(testing::answer("waiting"));
    Harness h(model);
    h.open();
    const auto outcome = h.round("slow");
    EXPECT_EQ(outcome.stop, StopReason::Answer);
    const auto tools = tool_messages(model->requests().at(1));
    // Two messages although only one command ran: after a move to the background the skipped call
    // is answered too.
    ASSERT_EQ(tools.size(), 2u);
    const std::string moved = tools[0]["content"];
    EXPECT_NE(moved.find("Still running after 1s; moved to background. It was not killed."),
              std::string::npos)
        << moved;
    const std::string skipped = tools[1]["content"];
    EXPECT_NE(skipped.find(
                  "Skipped because an earlier foreground command in this turn moved to background"),
              std::string::npos);
    // Only the moved command became a task; the skipped call did not.
    ASSERT_EQ(h.run->tasks()->order().size(), 1u);
    const auto id = h.run->tasks()->order()[0];
    // The command was not killed: it finishes on its own.
    ASSERT_TRUE(h.sink->wait_for([&](const auto& all) {
        // The round may end while the command is still asleep, so the test waits for the event
        // that marks this task inactive before it reads the file.
        for (const auto& e : testing::of_kind<events::BackgroundTask>(all)) {
            if (e.task_id == id && !e.active) return true;
        }
        return false;
    }));
    EXPECT_EQ(read_file(h.config.workspace / "done.txt"), "finished\n");
    EXPECT_NE(h.log().find("shell backgrounded turn=1"), std::string::npos) << h.log();
}

// ---- Budgets and stops
// ---------------------------------------------------------------------------

TEST(AgentLoopStops, TurnLimitStopsBeforeTheNextRequest) {
    // Both allowed turns end in tool calls, so a third turn would be needed. No reply is scripted
    // for it, and the count of two requests shows that it was not asked for.
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::tool_calls({{{"command", "true"}}}));
    model->push(testing::tool_calls({{{"command", "true"}}}));
    Harness h(model);
    h.config.limits.max_turns = 2;
    h.open();
    const auto outcome = h.round("loop");
    EXPECT_EQ(outcome.stop, StopReason::TurnLimit);
    EXPECT_EQ(outcome.text, "Session turn budget exhausted (2).");
    EXPECT_EQ(model->requests().size(), 2u);
    EXPECT_NE(h.log().find("RoundEnded reason=TurnLimit turns=2"), std::string::npos) << h.log();
}

// The model has no scripted reply. The empty request list shows that the size is checked before
// the model is called.
TEST(AgentLoopStops, ContextLimitStopsWithoutAModelCall) {
    auto model = std::make_shared<ScriptedModel>();
    Harness h(model);
    // Even the first request, with the system prompt and a short user prompt, is estimated above
    // 10 tokens.
    h.config.limits.context_tokens = 10;
    h.open();
    const auto outcome = h.round("a prompt");
    EXPECT_EQ(outcome.stop, StopReason::ContextLimit);
    EXPECT_EQ(outcome.text, "Session input context budget exhausted.");
    EXPECT_TRUE(model->requests().empty());
}

// The command's own time-out of 600 seconds lies far beyond the session's limit of 1, so the time
// budget is what ends it.
TEST(AgentLoopStops, TimeLimitStopsARunningCommand) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::tool_calls({{{"command", "sleep 30"}, {"timeout", 600}}}));
    Harness h(model);
    h.config.limits.max_seconds = 1;
    h.open();
    const auto outcome = h.round("wait");
    EXPECT_EQ(outcome.stop, StopReason::TimeLimit);
    EXPECT_EQ(outcome.text, "Session time budget exhausted (1s).");
    const auto finished = testing::of_kind<events::ToolCallFinished>(h.sink->events());
    ASSERT_EQ(finished.size(), 1u);
    // A time limit is reported as "failed"; "cancelled" is kept for a user's cancellation.
    EXPECT_EQ(finished[0].outcome.status, "failed");
    EXPECT_NE(h.log().find("[WRN] shell time_limit turn=1"), std::string::npos) << h.log();
}

// The scripted reply does not finish by itself, so the round can end only through the cancellation
// from the other thread.
TEST(AgentLoopStops, CancellationDuringTheModelCallInterruptsTheRound) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::hang());
    Harness h(model);
    h.open();
    auto b = h.budget();
    // Waits until the model has recorded a request, so the cancellation arrives during the model
    // call and not before it. The thread uses the harness by reference and is joined before the
    // checks.
    std::thread canceller([&] {
        while (model->requests().empty()) std::this_thread::yield();
        h.session_token.cancel();
    });
    const auto outcome = h.round("hang", b);
    canceller.join();
    EXPECT_EQ(outcome.stop, StopReason::Cancelled);
    EXPECT_EQ(outcome.text, "Interrupted.");
    EXPECT_NE(h.log().find("RoundEnded reason=Cancelled"), std::string::npos);
}

// The first sleep goes to the background and lets the round move on to a second turn, where
// another sleep runs in the foreground. One cancellation has to end both.
TEST(AgentLoopStops, CancellationStopsARunningCommandAndBackgroundTasks) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::tool_calls({{{"command", "sleep 30"}, {"background", true}}}));
    model->push(testing::tool_calls({{{"command", "sleep 30"}, {"timeout", 600}}}));
    Harness h(model);
    h.open();
    std::thread canceller([&] {
        // The second start event belongs to the foreground sleep, so the token is cancelled only
        // after both commands have begun.
        h.sink->wait_for([](const auto& all) {
            return testing::of_kind<events::ToolCallStarted>(all).size() >= 2;
        });
        h.session_token.cancel();
    });
    const auto outcome = h.round("two sleeps");
    canceller.join();
    EXPECT_EQ(outcome.stop, StopReason::Cancelled);
    const auto finished = testing::of_kind<events::ToolCallFinished>(h.sink->events());
    // The background call finished its report when it was handed over, so index 1 is the
    // foreground command that was cancelled.
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[1].outcome.result, (json{{"error", "Command cancelled."}}));
    // The background task was cancelled with the round.
    const auto id = h.run->tasks()->order().at(0);
    const auto task = h.run->tasks()->find(id);
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->finished);
}

// Nothing marks this error as retryable, so the single scripted failure ends the round, and its
// message becomes the outcome's text.
TEST(AgentLoopStops, ModelFailureIsTheRoundsError) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::failure(providers::ProviderError::make("Model API said no.")));
    Harness h(model);
    h.open();
    const auto outcome = h.round("fail");
    EXPECT_EQ(outcome.stop, StopReason::Failure);
    EXPECT_EQ(outcome.text, "Model API said no.");
    EXPECT_NE(h.log().find("[ERR] model failed turn=1"), std::string::npos) << h.log();
}

// ---- Batches ------------------------------------------------------------------------------------

TEST(AgentLoopBatches, PlanFollowsMarksAndCapacity) {
    std::vector<shell_tool::ShellToolArgs> calls(5);
    // With all five marked as reads, only the capacity and the end of the list can close a batch.
    for (auto& c : calls) c.independent_read = true;
    // Capacity 2 from call 0 takes calls 0 and 1, so the end is 2 and the capacity is what closed
    // it.
    auto b = plan_batch(calls, 0, true, true, 2);
    EXPECT_EQ(b.end, 2u);
    EXPECT_EQ(b.boundary, "capacity");
    // From call 4 only one call is left, so the list ends before the capacity of 2 is reached.
    b = plan_batch(calls, 4, true, true, 2);
    EXPECT_EQ(b.end, 5u);
    EXPECT_EQ(b.boundary, "end_of_turn");
    // An unmarked call closes the batch before it: from call 0 the batch covers 0 to 2 and ends at
    // 3.
    calls[3].independent_read = false;
    b = plan_batch(calls, 0, true, true, 8);
    EXPECT_EQ(b.end, 3u);
    EXPECT_EQ(b.boundary, "not_marked");
    // Started at the unmarked call itself, the batch holds that call alone, and its capacity is
    // reported as 1 although 8 was passed.
    b = plan_batch(calls, 3, true, true, 8);
    EXPECT_EQ(b.end, 4u);
    EXPECT_EQ(b.capacity, 1u);
    EXPECT_EQ(b.boundary, "not_marked");
    // Without auto-approval the approval is the boundary reported, even though call 0 is marked as
    // a read.
    b = plan_batch(calls, 0, false, true, 8);
    EXPECT_EQ(b.boundary, "approval_required");
    // A call that failed its parsing gives "invalid", even though it is still marked as a read.
    calls[0].error = "bad";
    b = plan_batch(calls, 0, true, true, 8);
    EXPECT_EQ(b.boundary, "invalid");
}

// Three marked reads may share a batch; the unmarked write has to wait and run in one of its own.
TEST(AgentLoopBatches, IndependentReadsRunAsOneBatchThenTheWriteAlone) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::tool_calls({{{"command", "echo r1"}, {"independentRead", true}},
                                     {{"command", "echo r2"}, {"independentRead", true}},
                                     {{"command", "echo r3"}, {"independentRead", true}},
                                     {{"command", "echo w > written.txt"}}}));
    model->push(testing::answer("ok"));
    Harness h(model);
    h.open();
    EXPECT_EQ(h.round("reads").stop, StopReason::Answer);
    const auto tools = tool_messages(model->requests().at(1));
    ASSERT_EQ(tools.size(), 4u);
    // The results must come back in the order of the calls, whichever read finished first.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(tools[i]["content"].get<std::string>().find("r" + std::to_string(i + 1)),
                  std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::exists(h.config.workspace / "written.txt"));
    const auto log = h.log();
    // The capacity depends on the machine. Below 3 the reads are split over more batches, so the
    // width of 3 is checked only where it can occur.
    if (shell::runner::parallel_read_capacity() >= 3) {
        EXPECT_NE(log.find("width=3 total=4"), std::string::npos) << log;
        EXPECT_NE(log.find("boundary=not_marked"), std::string::npos) << log;
    }
    // Holds on any machine, because the write runs alone whatever the capacity is.
    EXPECT_NE(log.find("width=1 total=4 capacity=1 boundary=not_marked"), std::string::npos) << log;
}

// The calls of one batch run at the same time: each of these two waits (up to 10 s) for
// the other to have started, and says so when it gave up.
TEST(AgentLoopBatches, CallsOfABatchRunAtTheSameTime) {
    if (shell::runner::parallel_read_capacity() < 2) GTEST_SKIP() << "one read at a time here";
    // Each command creates its own file and then polls for the other's, 1000 times with 0.01
    // seconds between. If the calls ran one after the other, the first would give up and print
    // alone_one, while the second would still find the first one's file.
    const auto meet = [](const std::string& mine, const std::string& other) {
        return "touch " + mine + "; for i in $(seq 1000); do [ -e " + other +
               " ] && break; sleep 0.01; done; [ -e " + other + " ] && echo met_" + mine +
               " || echo alone_" + mine;
    };
    auto model = std::make_shared<ScriptedModel>();
    model->push(
        testing::tool_calls({{{"command", meet("one", "two")}, {"independentRead", true}},
                             {{"command", meet("two", "one")}, {"independentRead", true}}}));
    model->push(testing::answer("ok"));
    Harness h(model);
    h.open();
    EXPECT_EQ(h.round("meet").stop, StopReason::Answer);
    const auto tools = tool_messages(model->requests().at(1));
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_NE(tools[0]["content"].get<std::string>().find("met_one"), std::string::npos)
        << tools[0];
    EXPECT_NE(tools[1]["content"].get<std::string>().find("met_two"), std::string::npos)
        << tools[1];
    // Shows that the two calls were also planned as one batch.
    EXPECT_NE(h.log().find("width=2 total=2"), std::string::npos) << h.log();
}

// The first attempt fails with a retryable error and the second answers. Both belong to turn 1,
// but each has its own call id in the log.
TEST(AgentLoopStops, RetryableModelErrorIsRetriedWithANewCallId) {
    auto model = std::make_shared<ScriptedModel>();
    auto transient = providers::ProviderError::make("Busy.");
    transient.retryable = true;
    model->push(testing::failure(transient));
    model->push(testing::answer("after retry"));
    Harness h(model);
    h.open();
    const auto outcome = h.round("retry");
    EXPECT_EQ(outcome.stop, StopReason::Answer);
    EXPECT_EQ(outcome.text, "after retry");
    const auto log = h.log();
    const auto first = log.find("model started turn=1 call=");
    ASSERT_NE(first, std::string::npos);
    // The search starts one character further on, so it finds the second attempt's line and not
    // the first again.
    const auto second = log.find("model started turn=1 call=", first + 1);
    ASSERT_NE(second, std::string::npos);
    // The searched prefix is 26 characters long, so the 32 characters after it are the call id.
    EXPECT_NE(log.substr(first + 26, 32), log.substr(second + 26, 32));
}

// ---- Titles, notices, ids
// ------------------------------------------------------------------------

TEST(AgentLoopTitle, FirstPromptGivesTheCleanedTitle) {
    // The scripted reply has quotes around the title and a second line; only the bare first line
    // is kept.
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::answer("\"Fix the parser\"\nsecond line"));
    Harness h(model);
    h.open();
    // Longer than what is sent on: the request below must hold 2000 of these 5000 characters.
    std::string prompt(5000, 'x');
    // Called directly, without a round, so the title request is the only one the model sees.
    h.rt.run(generate_session_title(h.run, prompt, h.budget()));
    EXPECT_EQ(h.run->title(), "Fix the parser");
    // The title must be saved to the session's settings file as well as held in the run.
    const auto settings = json::parse(read_file(h.session_dir / "session.json"));
    EXPECT_EQ(settings["title"], "Fix the parser");
    const auto request = model->requests().at(0);
    EXPECT_EQ(request["messages"][1]["content"].get<std::string>().size(), 2000u);
    EXPECT_EQ(request["messages"][0]["content"],
              "Name this task in 2-6 words in the user's language. Output only the title.");
    const auto titles = testing::of_kind<events::Title>(h.sink->events());
    ASSERT_EQ(titles.size(), 1u);
}

TEST(AgentLoopTitle, ExtractionRules) {
    // The spaces and backquotes around the title are stripped, leaving "Plan". Blank content and a
    // reply that carries tool calls both give no title, and 100 characters are cut to 80.
    EXPECT_EQ(extract_title(json{{"content", "  `Plan`  "}}), "Plan");
    EXPECT_FALSE(extract_title(json{{"content", "   "}}));
    EXPECT_FALSE(
        extract_title(json{{"content", "x"}, {"tool_calls", json::array({json::object()})}}));
    EXPECT_EQ(extract_title(json{{"content", std::string(100, 'a')}})->size(), 80u);
}

// A prompt of spaces gives nothing to name, so the model must not be called at all.
TEST(AgentLoopTitle, BlankPromptSendsNothing) {
    auto model = std::make_shared<ScriptedModel>();
    Harness h(model);
    h.open();
    h.rt.run(generate_session_title(h.run, "   ", h.budget()));
    EXPECT_TRUE(model->requests().empty());
}

TEST(AgentLoopRun, NoticesAndIds) {
    NoticeQueue q;
    // The blank text in the middle is not delivered and takes no sequence number, so "a" is 1 and
    // "b" is 2. That is why asking for notices after 2 finds none.
    q.push("a", false);
    q.push("  ", true);
    q.push("b", true);
    auto all = notices_since(q, 0, false);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->first, "a\nb");
    EXPECT_FALSE(notices_since(q, 2, false));
    // Acknowledging up to 1 removes "a" and leaves "b".
    acknowledge_session_notices(q, 1);
    EXPECT_EQ(q.entries().size(), 1u);
    // The remaining notice was pushed with true, so it is still found when the last argument is
    // true.
    EXPECT_FALSE(notices_since(q, 0, true) == std::nullopt);
    // The id is 64 characters long when the second argument is given and 32 when it is not.
    EXPECT_EQ(new_user_message_id("s", std::string("c")).size(), 64u);
    EXPECT_EQ(new_user_message_id("s", std::nullopt).size(), 32u);
    // A key of 32 hex digits is put in lower case and grouped 8-4-4-4-12; a key of another form is
    // returned unchanged.
    EXPECT_EQ(prompt_cache_key("0123456789ABCDEF0123456789abcdef"),
              "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(prompt_cache_key("plain"), "plain");
}

// The first run is still open and holds the session's lock, so a second open of the same folder
// has to fail, even when it asks to resume.
TEST(AgentLoopRun, SecondOpenOfTheSameSessionFails) {
    auto model = std::make_shared<ScriptedModel>();
    Harness h(model);
    h.open();
    auto second =
        h.rt.run(open_session_run(h.config, SessionRequest{h.session_dir, true}, h.events, "x"));
    ASSERT_FALSE(second);
    // A result of 0 from rfind with start 0 means the error begins with this text. What follows
    // the colon is left open.
    EXPECT_EQ(second.error().rfind("Cannot lock session " + h.session_dir.string() + ": ", 0), 0u)
        << second.error();
}

// After close() the run object still exists and accepts a round, but that round ends as cancelled.
TEST(AgentLoopRun, ClosedRunCancelsLaterRounds) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::answer("first"));
    Harness h(model);
    h.open();
    EXPECT_EQ(h.round("one").stop, StopReason::Answer);
    h.run->close();
    const auto outcome = h.round("two");
    EXPECT_EQ(outcome.stop, StopReason::Cancelled);
}

// Runs one round, closes the session, opens the same folder again and adds a second round to the
// same conversation.
TEST(AgentLoopRun, ResumedSessionContinuesItsTranscript) {
    auto model = std::make_shared<ScriptedModel>();
    model->push(testing::answer("first"));
    model->push(testing::answer("second"));
    Harness h(model);
    h.open("first task");
    EXPECT_EQ(h.round("first task").stop, StopReason::Answer);
    // The run must be closed before the folder is opened again, or its lock would make that open
    // fail.
    h.run->close();
    h.run.reset();
    auto resumed =
        h.rt.run(open_session_run(h.config, SessionRequest{h.session_dir, true}, h.events, ""));
    ASSERT_TRUE(resumed) << resumed.error();
    // Stored in the harness so that round() uses the resumed run and the destructor closes it.
    h.run = *resumed;
    EXPECT_TRUE(h.run->resumed());
    EXPECT_EQ(h.round("again").stop, StopReason::Answer);
    // One system message and two pairs of prompt and answer make 5, so resuming neither drops the
    // old messages nor adds a second system message.
    EXPECT_EQ(h.transcript().size(), 5u);
}

}  // namespace
}  // namespace brelk::session::agent_loop
