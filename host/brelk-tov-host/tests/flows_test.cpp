// The flow hub's walks: attention items of live and latest runs, and the live runs
// of one flow file for cancelling.
#include "brelk/tov_host/flows/flows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace brelk::host {
namespace {

std::shared_ptr<flows::FlowRun> start(flows::FlowHub& hub, std::string id, std::string project,
                                      std::string flow, std::string state,
                                      std::optional<std::string> node = std::nullopt) {
    auto run = std::make_shared<flows::FlowRun>(std::move(id), std::move(project), std::move(flow));
    run->set_state(std::move(state), std::move(node));
    hub.start_run(run);
    return run;
}

tov::Attention finished(const flows::FlowRun& run, std::string reason) {
    tov::Attention item;
    item.project = run.project();
    item.reason = std::move(reason);
    item.flow_path = run.flow_path();
    return item;
}

std::vector<std::string> reasons(flows::FlowHub& hub) {
    std::vector<std::string> out;
    for (const auto& item : flows::run_attentions(hub))
        out.push_back(item.reason + ":" + item.node_id.value_or("-"));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FlowRunLookups, EmptyTableListsAndCancelsNothing) {
    flows::FlowHub hub;
    EXPECT_TRUE(flows::run_attentions(hub).empty());
    flows::cancel_active_runs(hub, "/p", "/p/a.brelkflow");
}

TEST(FlowRunLookups, SupersededRunsShowNothing) {
    flows::FlowHub hub;
    auto a = start(hub, "a", "/p", "/p/A.brelkflow", "succeeded");
    a->set_finished(finished(*a, "flow_finished"));
    EXPECT_EQ(reasons(hub), std::vector<std::string>{"flow_finished:-"});
    // A newer run of the same file (differing only in ASCII case) supersedes it; it has no item
    // itself.
    start(hub, "b", "/p", "/p/a.BRELKFLOW", "running");
    EXPECT_TRUE(reasons(hub).empty());
}

TEST(FlowRunLookups, LiveAndLatestRunsShowTheirItems) {
    flows::FlowHub hub;
    start(hub, "p1", "/p", "/p/a.brelkflow", "paused", "n1");
    start(hub, "p2", "/p", "/p/a.brelkflow", "paused", "n2");
    start(hub, "p3", "/q", "/q/b.brelkflow", "paused");
    auto failed = start(hub, "f", "/q", "/q/c.brelkflow", "failed");
    failed->set_finished(finished(*failed, "flow_failed"));
    // Different files when only a letter outside ASCII differs in case.
    auto upper = start(hub, "u1", "/q", "/q/\xC3\x84.brelkflow", "succeeded");
    upper->set_finished(finished(*upper, "flow_finished"));
    start(hub, "u2", "/q", "/q/\xC3\xA4.brelkflow", "succeeded");
    EXPECT_EQ(reasons(hub),
              (std::vector<std::string>{"flow_failed:-", "flow_finished:-", "flow_paused:-",
                                        "flow_paused:n1", "flow_paused:n2"}));
    const auto items = flows::run_attentions(hub);
    const auto paused =
        std::find_if(items.begin(), items.end(), [](const auto& i) { return i.node_id == "n1"; });
    ASSERT_NE(paused, items.end());
    EXPECT_EQ(paused->project, "/p");
    EXPECT_EQ(paused->session, "");
    EXPECT_EQ(paused->row, 0);
    EXPECT_EQ(paused->flow_path, "/p/a.brelkflow");
    EXPECT_FALSE(paused->session_title);
}

TEST(FlowRunLookups, CancellingMatchesLiveRunsOfTheFileIgnoringAsciiCase) {
    flows::FlowHub hub;
    auto running = start(hub, "r", "C:\\Work", "C:\\Work\\a.brelkflow", "running");
    auto paused = start(hub, "p", "c:\\work", "c:\\work\\A.brelkflow", "paused");
    auto done = start(hub, "s", "c:\\work", "c:\\work\\a.brelkflow", "succeeded");
    auto odd = start(hub, "o", "c:\\work", "c:\\work\\a.brelkflow", "Running");
    auto other = start(hub, "x", "c:\\work", "c:\\work\\b.brelkflow", "running");
    auto umlaut = start(hub, "m", "c:\\work", "c:\\work\\\xC3\x84.brelkflow", "running");
    flows::cancel_active_runs(hub, "c:\\WORK", "c:\\work\\a.brelkflow");
    EXPECT_TRUE(running->stop().is_cancelled());
    EXPECT_TRUE(paused->stop().is_cancelled());
    EXPECT_FALSE(done->stop().is_cancelled());
    EXPECT_FALSE(odd->stop().is_cancelled());
    EXPECT_FALSE(other->stop().is_cancelled());
    flows::cancel_active_runs(hub, "c:\\work", "c:\\work\\\xC3\xA4.brelkflow");
    EXPECT_FALSE(umlaut->stop().is_cancelled());
}

}  // namespace
}  // namespace brelk::host
