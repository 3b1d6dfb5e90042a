// The run histories and the active flows tab against a real host on a temporary project with
// flows/hello.brelkflow (a value feeding a preview) and flows/fail.brelkflow (a shell step that
// exits with 3): runs made through the host are paged in, merged from snapshots, opened with
// their log, and the automation switch pauses the project.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "active_flows_tab_view_model.hpp"
#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "flow_run_history_view_model.hpp"
#include "real_host.hpp"

namespace brelk::desktop {
namespace {

constexpr const char* kHello =
    "schemaVersion: '0.1'\nid: hello\nname: Hello\nnodes:\n"
    "  - {id: a, typeId: input.value, ui: {x: 5, y: 5}}\n"
    "  - {id: b, typeId: output.preview, ui: {x: 300, y: 5}}\n"
    "connections: [{id: c, fromNode: a, fromPort: value, toNode: b, toPort: value}]\n";

constexpr const char* kFail =
    "schemaVersion: '0.1'\nid: fail\nname: Fail\nnodes:\n"
    "  - id: sh\n    typeId: shell.run\n    ui: {x: 5, y: 5}\n"
    "    parameters:\n      command: sh\n      args: \"-c\\nexit 3\"\n"
    "connections: []\n";

class RunsOnHost : public testing::RealHost {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(project_ / "flows");
        test_support::write_text(project_ / "flows" / "hello.brelkflow", kHello);
        test_support::write_text(project_ / "flows" / "fail.brelkflow", kFail);
        RealHost::SetUp();
        if (HasFatalFailure()) return;
        trust(true);
    }

    std::string Flow(const char* name) const { return (project_ / "flows" / name).string(); }

    tov::CommandReply Reply(const tov::TovCommand& command) const {
        const std::string body = post(command);
        auto reply = TovWebJsonContext::Read<tov::CommandReply>(body);
        EXPECT_TRUE(reply && *reply) << body;
        return reply && *reply ? **reply : tov::CommandReply::failure("unreadable reply");
    }

    SendCommand HostSend() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            sent_.push_back(command);
            done(Reply(command));
        };
    }

    // Runs the flow to its end through the host.
    tov::FlowRunView RunToEnd(const char* name) {
        auto command = new_command("flow-run");
        command.flow_path = Flow(name);
        command.wait = true;
        const tov::CommandReply reply = Reply(command);
        EXPECT_FALSE(reply.error) << *reply.error;
        EXPECT_TRUE(reply.flow_run);
        return reply.flow_run ? *reply.flow_run : tov::FlowRunView{};
    }

    tov::ProjectView CurrentView() const {
        auto view = TovJsonContext::ReadProjectView(first_event_line());
        EXPECT_TRUE(view && *view);
        return view && *view ? **view : tov::ProjectView{};
    }

    static bool WaitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return condition();
    }

    std::vector<tov::TovCommand> sent_;
};

TEST_F(RunsOnHost, TheHistoryListsRunsAndOpensTheFailedOne) {
    const tov::FlowRunView first = RunToEnd("hello.brelkflow");
    ASSERT_EQ(first.state, "succeeded");
    RunToEnd("hello.brelkflow");
    const tov::FlowRunView failed = RunToEnd("fail.brelkflow");
    ASSERT_EQ(failed.state, "failed");

    FlowRunHistoryViewModel history(tov::TovCommand::For(project_.string(), "flow-recent"),
                                    HostSend());
    bool done = false;
    history.LoadPageAsync(0, [&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    ASSERT_TRUE(history.fault().isEmpty()) << history.fault().toStdString();
    ASSERT_EQ(history.Runs().size(), 3u);
    EXPECT_FALSE(history.hasMore());
    EXPECT_EQ(history.Runs().at(0).Run.run_id, failed.run_id);
    EXPECT_EQ(history.Runs().at(0).stateLabel(), QStringLiteral("Flow failed"));
    EXPECT_EQ(history.Runs().at(0).sourceLabel(), QStringLiteral("Manual"));
    EXPECT_EQ(history.Runs().at(2).stateLabel(), QStringLiteral("Succeeded"));

    // A history of the hello flow alone.
    auto query = tov::TovCommand::For(project_.string(), "flow-recent");
    query.flow_path = Flow("hello.brelkflow");
    FlowRunHistoryViewModel hello(query, HostSend());
    done = false;
    hello.LoadPageAsync(0, [&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(hello.Runs().size(), 2u);

    done = false;
    history.OpenAsync(history.Runs().at(0), [&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    FlowRunDetailsViewModel* details = history.details();
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->fault().isEmpty()) << details->fault().toStdString();
    EXPECT_TRUE(details->Item().hasError());
    EXPECT_GT(details->Logs().size(), 0u);
    EXPECT_FALSE(details->showEmptyLogs());
}

TEST_F(RunsOnHost, FortyFiveRunsArePagedIn) {
    for (int i = 0; i < 45; ++i) RunToEnd("hello.brelkflow");
    FlowRunHistoryViewModel history(tov::TovCommand::For(project_.string(), "flow-recent"),
                                    HostSend());
    bool done = false;
    history.LoadPageAsync(0, [&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    ASSERT_EQ(history.Runs().size(), 40u);
    ASSERT_TRUE(history.hasMore());
    done = false;
    history.LoadPageAsync(history.LoadedCount(), [&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(history.Runs().size(), 45u);
    EXPECT_FALSE(history.hasMore());
    EXPECT_EQ(sent_.back().offset, 40);
}

TEST_F(RunsOnHost, TheActiveFlowsTabTakesSnapshotsAndPausesAutomation) {
    ActiveFlowsTabViewModel tab(project_.string(), HostSend(), {});
    const tov::FlowRunView run = RunToEnd("hello.brelkflow");
    tab.Apply(CurrentView());
    EXPECT_FALSE(tab.hasActiveRuns());
    EXPECT_EQ(tab.title(), QStringLiteral("Active flows"));
    ASSERT_EQ(tab.History().Runs().size(), 1u);
    EXPECT_EQ(tab.History().Runs().at(0).Run.run_id, run.run_id);

    bool done = false;
    tab.TogglePauseAsync([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    ASSERT_FALSE(tab.tabStatus()->hasFault()) << tab.tabStatus()->fault().toStdString();
    EXPECT_EQ(sent_.back().action, "automation-pause");
    tab.Apply(CurrentView());
    EXPECT_TRUE(tab.automationPaused());
    EXPECT_EQ(tab.pauseButtonLabel(), QStringLiteral("Resume automation"));

    done = false;
    tab.TogglePauseAsync([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    tab.Apply(CurrentView());
    EXPECT_FALSE(tab.automationPaused());
}

}  // namespace
}  // namespace brelk::desktop
