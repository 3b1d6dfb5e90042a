#include "brelk/session/background_tasks.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "brelk/common/json.hpp"
#include "brelk/session/shell_tool.hpp"
#include "runtime_support.hpp"
#include "session_support.hpp"

namespace brelk::session::shell_tool {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::RecordingSink;

const std::string kPrefix = "[Brelk Code notification] Background task ";

bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return text.empty() ||
           (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

class Background : public ::testing::Test {
  protected:
    Background() {
        events = std::make_shared<events::SessionEvents>();
        events->sink = sink;
        ToolSession session;
        session.executor = rt.executor();
        shell::ShellRunnerOptions options;
        options.working_directory = dir.path().string();
        session.runner = shell::ShellRunner::create(
            options, std::make_shared<shell::PlainLauncher>(), shell::ShellKind::Bash);
        session.events = events;
        session.journal = journal;
        session.tasks = tasks;
        tool = ShellTool::create(std::move(session));
        tasks->set_waker([this] { ++wakes; });
    }
    ~Background() override {
        // Nothing may outlive the test: stop whatever still runs.
        rt.run(tasks->cancel_all());
        tasks->shutdown();
    }

    ShellToolArgs call(const Json& arguments) {
        Json c{{"id", "call_" + std::to_string(++calls)},
               {"function", {{"name", "shell"}, {"arguments", common::json::dump(arguments)}}}};
        auto args = parse_tool_call(c, 1, tool->task_lookup());
        EXPECT_FALSE(args.error) << *args.error;
        return args;
    }
    std::string start(const std::string& command, std::optional<int> timeout = std::nullopt) {
        Json arguments{{"command", command}, {"background", true}};
        if (timeout) arguments["timeout"] = *timeout;
        const auto started = rt.run(start_background_task(tool, call(arguments)));
        EXPECT_TRUE(started.has_value());
        if (!started) return {};
        EXPECT_EQ(started->outcome.status, "completed");
        EXPECT_EQ(started->outcome.summary, "running");
        EXPECT_FALSE(started->backgrounded);
        EXPECT_EQ(started->outcome.result["state"], "running");
        return started->outcome.result["taskId"].get<std::string>();
    }
    bool wait_ended(const std::string& id) {
        return sink->wait_for([&](const auto& all) {
            for (const auto& e : testing::of_kind<events::BackgroundTask>(all)) {
                if (e.task_id == id && !e.active) return true;
            }
            return false;
        });
    }
    std::string blocker(const std::string& name) {
        return "while [ ! -e " + name + " ]; do sleep 0.02; done; echo released";
    }
    void release(const std::string& name) { testing::spit(dir.path() / name, ""); }
    Json status(std::optional<std::string> id, int wait = 0) {
        auto r = rt.run(tasks->status(std::move(id), wait, {}));
        EXPECT_TRUE(r.has_value());
        return r ? *r : Json();
    }

    testing::Runtime rt;
    testing::TempDir dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<events::SessionEvents> events;
    std::shared_ptr<journal::Journal> journal =
        std::make_shared<journal::Journal>(dir.path() / "events.jsonl");
    std::shared_ptr<BackgroundTasks> tasks = std::make_shared<BackgroundTasks>();
    std::shared_ptr<ShellTool> tool;
    std::atomic<int> wakes{0};
    int calls = 0;
};

TEST_F(Background, StatusReportsTheEndAndNoNoticeFollows) {
    const auto id = start("echo hi; exit 3");
    ASSERT_TRUE(wait_ended(id));
    const auto active = testing::of_kind<events::BackgroundTask>(sink->events());
    ASSERT_EQ(active.size(), 2u);
    EXPECT_TRUE(active[0].active);
    EXPECT_EQ(active[0].command, "echo hi; exit 3");
    const auto report = status(id);
    EXPECT_EQ(report["state"], "failed");
    EXPECT_EQ(report["exitCode"], 3);
    EXPECT_EQ(report["stdout"], "hi\n");
    EXPECT_EQ(report["timedOut"], false);
    EXPECT_EQ(report["taskId"], id);
    EXPECT_EQ(report["eventId"], 1);
    EXPECT_FALSE(tasks->notice_text(tasks->order()));
    EXPECT_EQ(status(std::nullopt),
              (Json{{"running", Json::array()}, {"state", "idle"}, {"updates", Json::array()}}));
    EXPECT_TRUE(eventually([&] { return wakes == 1; }));
}

TEST_F(Background, CompletionNoticeIsDeliveredOnce) {
    const auto id = start("printf done");
    ASSERT_TRUE(wait_ended(id));
    const auto notice = tasks->notice_text(tasks->order());
    ASSERT_TRUE(notice);
    const std::regex form(std::regex_replace(kPrefix, std::regex(R"([\[\]])"), R"(\$&)") + id +
                          R"( \(printf done\) completed \(\d+\.\ds\): \{.*\})");
    EXPECT_TRUE(std::regex_match(notice->text, form)) << notice->text;
    const auto json = Json::parse(notice->text.substr(notice->text.find("s): ") + 4));
    EXPECT_EQ(json["state"], "succeeded");
    EXPECT_EQ(json["stdout"], "done");
    EXPECT_EQ(notice->ack, (std::vector<NoticeAck>{{id, 0, true}}));
    EXPECT_EQ(tasks->finishing_notice(), notice->text);
    tasks->acknowledge_notices(notice->ack);
    EXPECT_FALSE(tasks->notice_text(tasks->order()));
    EXPECT_FALSE(tasks->finishing_notice());
    EXPECT_TRUE(eventually([&] { return wakes == 1; }));
}

TEST_F(Background, StatusWaitsForNewsAndReportsRunningTasks) {
    const auto id = start(blocker("go"));
    const auto running = status(id);
    EXPECT_EQ(running["state"], "running");
    EXPECT_EQ(running["taskId"], id);
    EXPECT_EQ(running["stdoutChars"], 0);
    EXPECT_TRUE(running.contains("elapsedSeconds"));
    const auto listed = status(std::nullopt);
    EXPECT_EQ(listed["state"], "running");
    ASSERT_EQ(listed["running"].size(), 1u);
    EXPECT_EQ(listed["running"][0]["taskId"], id);

    std::promise<Json> waited;
    auto result = waited.get_future();
    boost::asio::co_spawn(
        rt.executor(), tasks->status(std::nullopt, 30, {}),
        [&waited](std::exception_ptr, std::expected<Json, providers::ProviderError> r) {
            waited.set_value(r ? *r : Json());
        });
    release("go");
    ASSERT_EQ(result.wait_for(testing::kBound), std::future_status::ready);
    const auto news = result.get();
    EXPECT_EQ(news["state"], "updated");
    ASSERT_EQ(news["updates"].size(), 1u);
    EXPECT_EQ(news["updates"][0]["taskId"], id);
    EXPECT_EQ(news["updates"][0]["command"],
              shell::captured_output::one_line_preview(blocker("go")));
    EXPECT_EQ(news["updates"][0]["state"], "succeeded");
    EXPECT_EQ(news["running"], Json::array());
    // Reported once: no notice and no second update.
    EXPECT_FALSE(tasks->notice_text(tasks->order()));
    EXPECT_EQ(status(std::nullopt)["state"], "idle");
}

TEST_F(Background, StatusStopsWhenTheStopSignalFires) {
    start(blocker("never"));
    common::CancellationToken stop;
    std::promise<std::expected<Json, providers::ProviderError>> waited;
    auto result = waited.get_future();
    boost::asio::co_spawn(
        rt.executor(), tasks->status(std::nullopt, 3000, stop),
        [&waited](std::exception_ptr, std::expected<Json, providers::ProviderError> r) {
            waited.set_value(std::move(r));
        });
    stop.cancel();
    ASSERT_EQ(result.wait_for(testing::kBound), std::future_status::ready);
    const auto r = result.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Session cancelled.");
    EXPECT_TRUE(r.error().cancelled);
}

TEST_F(Background, ReminderFiresOnceWhileTheTaskRuns) {
    const auto id = start(blocker("go"), 1);
    ASSERT_TRUE(eventually([&] { return wakes == 1; }));
    const auto notice = tasks->notice_text(tasks->order());
    ASSERT_TRUE(notice);
    const std::string head =
        kPrefix + id + " (" + shell::captured_output::one_line_preview(blocker("go")) +
        ") is still running after 1s reminder (not killed; decide whether to wait, inspect, or "
        "cancel): ";
    ASSERT_TRUE(notice->text.starts_with(head)) << notice->text;
    const auto record = Json::parse(notice->text.substr(head.size()));
    EXPECT_EQ(record["state"], "running");
    EXPECT_EQ(record["taskId"], id);
    EXPECT_EQ(notice->ack, (std::vector<NoticeAck>{{id, 1, false}}));
    tasks->acknowledge_notices(notice->ack);
    EXPECT_FALSE(tasks->notice_text(tasks->order()));
    release("go");
    ASSERT_TRUE(wait_ended(id));
    const auto done = tasks->notice_text(tasks->order());
    ASSERT_TRUE(done);
    EXPECT_NE(done->text.find(") completed ("), std::string::npos);
    EXPECT_EQ(tasks->find(id)->reminders, 1u);
}

TEST_F(Background, NoReminderWithoutATimeout) {
    const auto id = start("echo x", 0);
    ASSERT_TRUE(wait_ended(id));
    EXPECT_EQ(tasks->find(id)->reminders, 0u);
    EXPECT_FALSE(tasks->find(id)->reminder_cancel);
}

TEST_F(Background, CancelKillsTheProcessGroupAndReportsTheTails) {
    const auto id = start("sleep 300 & echo $!; wait");
    ASSERT_TRUE(eventually([&] { return tasks->find(id)->captures->stdout_chars() > 0; }));
    const auto tail = tasks->find(id)->captures->stdout_tail();
    const pid_t child = std::stoi(tail);
    const auto report = rt.run(tasks->cancel(id, {}));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, (Json{{"state", "cancelled"}, {"stdout", tail}, {"taskId", id}}));
    EXPECT_TRUE(eventually([&] { return process_gone(child); }));
    ASSERT_TRUE(wait_ended(id));
    EXPECT_FALSE(tasks->notice_text(tasks->order()));
}

TEST_F(Background, UserCancellationGetsItsOwnNotice) {
    const auto id = start(blocker("never"));
    EXPECT_TRUE(tasks->cancel_by_user(id));
    ASSERT_TRUE(wait_ended(id));
    const auto notice = tasks->notice_text(tasks->order());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text,
              kPrefix + id + " was cancelled by the user. Do not restart it unless requested.");
    EXPECT_FALSE(tasks->cancel_by_user("nope"));
}

TEST_F(Background, UnknownTaskIds) {
    const Json unknown{{"error", "Unknown background task."}};
    EXPECT_EQ(status("nope"), unknown);
    const auto cancelled = rt.run(tasks->cancel("nope", {}));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, unknown);
    const auto outcome = action_outcome(unknown, 1ms);
    EXPECT_EQ(outcome.status, "failed");
    EXPECT_EQ(outcome.summary, "failed");
}

TEST_F(Background, CancelAllSilencesEveryTask) {
    const auto a = start(blocker("never1"), 1);
    const auto b = start(blocker("never2"));
    rt.run(tasks->cancel_all());
    EXPECT_TRUE(tasks->find(a)->finished);
    EXPECT_TRUE(tasks->find(b)->finished);
    EXPECT_EQ(tasks->find(b)->result, (Json{{"state", "cancelled"}}));
    EXPECT_FALSE(tasks->notice_text(tasks->order()));
    EXPECT_FALSE(tasks->finishing_notice());
    EXPECT_EQ(status(std::nullopt)["state"], "idle");
    EXPECT_EQ(wakes, 0);
}

TEST_F(Background, NothingStartsAfterTheTableIsShut) {
    tasks->shutdown();
    const auto late = rt.run(
        start_background_task(tool, call(Json{{"command", "touch marker"}, {"background", true}})));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, "Session cancelled.");
    EXPECT_TRUE(late.error().cancelled);
    EXPECT_TRUE(tasks->order().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "marker"));

    // A foreground command that would move into a shut table is cancelled instead.
    auto captures = std::make_shared<CommandCaptures>();
    common::CancellationToken cancel;
    auto args = call(Json{{"command", blocker("never")}});
    auto task = common::spawn_task(
        rt.executor(),
        run_command_task(tool->session().runner, args.view.display, captures, cancel));
    const auto moved = rt.run(move_to_background(
        tool, RunningCommand{args.view, args.call_id, std::chrono::steady_clock::now(), captures,
                             cancel, task}));
    ASSERT_FALSE(moved.has_value());
    EXPECT_TRUE(moved.error().cancelled);
    const auto ended = rt.run(task.join());
    ASSERT_TRUE(ended.has_value());
    ASSERT_FALSE(ended->has_value());
    EXPECT_EQ(ended->error().kind, shell::ShellError::Kind::Cancelled);
}

TEST_F(Background, MovedCommandKeepsRunningAndNotifiesOnItsEnd) {
    auto captures = std::make_shared<CommandCaptures>();
    common::CancellationToken cancel;
    auto args = call(Json{{"command", "echo early; " + blocker("go")}});
    ASSERT_EQ(args.view.timeout, std::nullopt);  // the notice names the default of 15 s
    auto task = common::spawn_task(
        rt.executor(),
        run_command_task(tool->session().runner, args.view.display, captures, cancel));
    ASSERT_TRUE(eventually([&] { return captures->stdout_chars() == 6; }));
    const auto moved = rt.run(move_to_background(
        tool, RunningCommand{args.view, args.call_id, std::chrono::steady_clock::now(), captures,
                             cancel, task}));
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(moved->backgrounded);
    EXPECT_EQ(moved->outcome.status, "completed");
    EXPECT_EQ(moved->outcome.summary, "backgrounded");
    const auto& result = moved->outcome.result;
    EXPECT_EQ(result["notice"],
              "Still running after 15s; moved to background. It was not killed. You will be "
              "notified when it "
              "finishes, or use shell with action:status / action:cancel.");
    EXPECT_EQ(result["state"], "running");
    EXPECT_EQ(result["stdout"], "early\n");
    EXPECT_EQ(result["stdoutChars"], 6);
    EXPECT_EQ(result["taskId"], args.view.id);
    EXPECT_EQ(tasks->command_of(args.view.id), args.view.display);

    const auto waiting = tasks->finishing_notice();
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->starts_with(kPrefix + args.view.id + " (")) << *waiting;
    EXPECT_NE(waiting->find(") is still running ("), std::string::npos);
    EXPECT_NE(
        waiting->find(
            "s) while this session is waiting to finish. Wait if you still need it, or cancel it "
            "with action:cancel before giving your final answer: {"),
        std::string::npos);

    release("go");
    ASSERT_TRUE(wait_ended(args.view.id));
    const auto notice = tasks->notice_text(tasks->order());
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->text.find(") completed ("), std::string::npos);
    EXPECT_EQ(tasks->find(args.view.id)->reminders, 0u);
}

TEST_F(Background, CancelAllGivesUpOnATaskThatDoesNotEnd) {
    BackgroundTask stuck;
    stuck.view = ToolCallView::shell("stuck", 1, "hang", std::nullopt);
    stuck.started = std::chrono::steady_clock::now();
    ASSERT_TRUE(tasks->enter(stuck));
    const auto before = std::chrono::steady_clock::now();
    rt.run(tasks->cancel_all(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    EXPECT_TRUE(tasks->find("stuck")->quiet);
    EXPECT_TRUE(stuck.cancel.is_cancelled());
    // It still stores its result when it ends, without notice or wake-up.
    const auto wake =
        tasks->finish("stuck", Json{{"state", "cancelled"}}, stuck.ended, stuck.started);
    EXPECT_FALSE(wake);
    EXPECT_TRUE(tasks->find("stuck")->finished);
    EXPECT_FALSE(tasks->notice_text(tasks->order()));
}

TEST_F(Background, ShutTableForgetsTasksThatStillEnd) {
    const auto id = start(blocker("never"));
    const auto ended = tasks->find(id)->ended;
    tasks->shutdown();
    EXPECT_TRUE(tasks->closed());
    EXPECT_FALSE(tasks->find(id));
    ASSERT_TRUE(wait_ended(id));
    EXPECT_TRUE(ended.is_cancelled());
    EXPECT_TRUE(tasks->order().empty());
    EXPECT_EQ(wakes, 0);
}

// ---- Results ----------------------------------------------------------------------------------

shell::ShellResult result_with(std::string out, int exit_code, bool timed_out) {
    shell::ShellResult r;
    EXPECT_TRUE(r.out.push(out));
    r.exit_code = exit_code;
    r.timed_out = timed_out;
    return r;
}

TEST(BackgroundResult, Table) {
    CommandCaptures empty;
    CommandCaptures with_output;
    with_output.push(shell::OutputStream::Stdout, "partial");
    with_output.push(shell::OutputStream::Stderr, "oops");
    struct Case {
        std::string name;
        Result<shell::ShellOutcome> ended;
        bool cancel_fired;
        const CommandCaptures* captures;
        Json expected;
    };
    std::vector<Case> cases;
    cases.push_back({"succeeded", shell::ShellOutcome(result_with("ok", 0, false)), false, &empty,
                     Json{{"exitCode", 0},
                          {"stderr", ""},
                          {"stdout", "ok"},
                          {"timedOut", false},
                          {"state", "succeeded"}}});
    cases.push_back({"timed out wins over exit 0", shell::ShellOutcome(result_with("", 0, true)),
                     false, &empty,
                     Json{{"exitCode", 0},
                          {"stderr", ""},
                          {"stdout", ""},
                          {"timedOut", true},
                          {"state", "timed_out"}}});
    cases.push_back({"failed", shell::ShellOutcome(result_with("", 1, false)), false, &empty,
                     Json{{"exitCode", 1},
                          {"stderr", ""},
                          {"stdout", ""},
                          {"timedOut", false},
                          {"state", "failed"}}});
    cases.push_back({"cancelled without output",
                     shell::ShellOutcome(std::unexpected(shell::ShellError::cancelled())), true,
                     &empty, Json{{"state", "cancelled"}}});
    cases.push_back({"cancelled with output",
                     shell::ShellOutcome(std::unexpected(shell::ShellError::cancelled())), true,
                     &with_output,
                     Json{{"state", "cancelled"}, {"stdout", "partial"}, {"stderr", "oops"}}});
    cases.push_back({"cancelled by someone else",
                     shell::ShellOutcome(std::unexpected(shell::ShellError::cancelled())), false,
                     &empty, Json{{"error", "Shell command was cancelled."}, {"state", "failed"}}});
    cases.push_back({"runner error",
                     shell::ShellOutcome(std::unexpected(shell::ShellError::message("no shell"))),
                     false, &empty, Json{{"error", "no shell"}, {"state", "failed"}}});
    cases.push_back({"task failure", std::unexpected(Error::internal("boom")), false, &empty,
                     Json{{"error", "boom"}, {"state", "failed"}}});
    for (const auto& c : cases) {
        EXPECT_EQ(background_result(c.ended, c.cancel_fired, *c.captures, nullptr, "cmd", "id"),
                  c.expected)
            << c.name;
    }
}

TEST(ShellResultJson, JournalLineEscapesOutputAndGivesTheEventId) {
    testing::TempDir dir;
    journal::Journal journal(dir.path() / "events.jsonl");
    const auto r = result_with("q\" b\\ t\t c\x01", 2, false);
    const auto json = shell_result_json(&journal, "printf x", "call_9", r);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["eventId"], 1);
    EXPECT_EQ((*json)["exitCode"], 2);
    const auto line = testing::slurp(dir.path() / "events.jsonl");
    EXPECT_NE(line.find(R"(q\" b\\ t\t c\u0001)"), std::string::npos) << line;
    const auto without = shell_result_json(nullptr, "printf x", "call_9", r);
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->contains("eventId"));
    EXPECT_EQ(foreground_outcome(*without, 2, 1s).summary, "exit 2");
    EXPECT_EQ(foreground_outcome(*without, 2, 1s).status, "failed");
    EXPECT_EQ(foreground_outcome(*without, 0, 1s).status, "completed");
}

TEST(ShellResultJson, SpilledCaptureIsWrittenWholeAndStaysAppendable) {
    testing::TempDir dir;
    journal::Journal journal(dir.path() / "events.jsonl");
    shell::ShellResult r;
    r.out = shell::CapturedOutput(dir.path());
    const std::string big(20000, 'y');
    ASSERT_TRUE(r.out.push(big));
    ASSERT_TRUE(r.out.spilled());
    ASSERT_TRUE(shell_result_json(&journal, "yes", "c", r));
    const auto lines = testing::journal_lines(dir.path() / "events.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].dump().find(big), std::string::npos);
    ASSERT_TRUE(r.out.push("tail"));
    std::string again;
    ASSERT_TRUE(r.out.write_json_string(again));
    EXPECT_EQ(again, "\"" + big + "tail\"");
}

TEST(Outcomes, Table) {
    const auto refused = error_call_result("failed", "Supply a nonempty command.");
    EXPECT_EQ(refused.summary, "Supply a nonempty command.");
    EXPECT_FALSE(refused.duration);
    EXPECT_EQ(refused.result, (Json{{"error", "Supply a nonempty command."}}));

    EXPECT_EQ(error_outcome(providers::ProviderError::make_cancelled(), 2s).result,
              (Json{{"error", "Command cancelled."}}));
    EXPECT_EQ(error_outcome(providers::ProviderError::make_cancelled(), 2s).status, "cancelled");
    const auto failed = error_outcome(providers::ProviderError::make("disk full"), std::nullopt);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.summary, "failed");
    EXPECT_EQ(failed.result, (Json{{"error", "disk full"}}));

    const auto idle = action_outcome(
        Json{{"running", Json::array()}, {"state", "idle"}, {"updates", Json::array()}}, 1s);
    EXPECT_EQ(idle.status, "completed");
    EXPECT_EQ(idle.summary, "idle");
    EXPECT_EQ(action_outcome(Json{{"exitCode", 0}}, 1s).summary, "failed");
    EXPECT_EQ(task_state(Json{{"exitCode", 0}}), "running");
    EXPECT_EQ(task_state(Json{{"state", "succeeded"}}), "succeeded");
}

TEST(Outcomes, ReportEmitsToolCallFinished) {
    testing::Runtime rt;
    auto sink = std::make_shared<RecordingSink>();
    events::SessionEvents events;
    events.sink = sink;
    const auto view = ToolCallView::refused("0123", 2, "Shell");
    const auto result =
        rt.run(report_call_result(view, error_call_result("failed", "Unknown tool."), events));
    EXPECT_EQ(result, (Json{{"error", "Unknown tool."}}));
    const auto finished = testing::of_kind<events::ToolCallFinished>(sink->events());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].view, view);
    EXPECT_EQ(finished[0].outcome.summary, "Unknown tool.");
}

}  // namespace
}  // namespace brelk::session::shell_tool
