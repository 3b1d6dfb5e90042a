// The project snapshot: attention order across flow runs and sessions, the counts,
// the providers against a known revision and the stores beside the hub.
#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_git/service.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_host/providers/provider_key_store.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "hub_fakes.hpp"

namespace brelk::host {
namespace {

using testing::add_session;
using testing::FakeServices;
using testing::make_hub;
using testing::session_view;

// Registers the run with the flow hub and hands it back, so that a test can still change its
// state. A run left alone counts as running.
std::shared_ptr<flows::FlowRun> add_run(flows::FlowHub& flows, std::string id, std::string project,
                                        std::string flow_path) {
    auto run =
        std::make_shared<flows::FlowRun>(std::move(id), std::move(project), std::move(flow_path));
    flows.start_run(run);
    return run;
}

// Reduces the waiting list to its reasons, in order, so that one comparison covers both order and
// length.
std::vector<std::string> reasons(const tov::ProjectView& view) {
    std::vector<std::string> out;
    for (const auto& item : view.waiting) out.push_back(item.reason);
    return out;
}

// Session b is added before c, yet c's pause must come ahead of b's failure: questions and pauses
// go first, finished work follows. Among the finished items the run r1 stands before session b.
TEST(ProjectView, PermissionsAndPausedRunsComeFirstInTheirOrder) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto finished = add_run(*fakes.flows, "r1", "/p", "/p/a.brelkflow");
    finished->set_state("succeeded");
    finished->set_finished(
        tov::Attention{.project = "/p", .reason = "flow_finished", .flow_path = "/p/a.brelkflow"});
    // This session is in /q while the view is for /p: the waiting list spans projects.
    tov::SessionView asking = session_view("a", "/q", "Asking");
    asking.question = tov::Permission{.id = "p1", .row = 3};
    tov::SessionView failed = session_view("b", "/p", "Failed");
    failed.finished = tov::Attention{.project = "/p", .session = "b", .reason = "flow_failed"};
    tov::SessionView paused = session_view("c", "/p", "Paused");
    paused.finished = tov::Attention{.project = "/p", .session = "c", .reason = "flow_paused"};
    for (auto* view : {&asking, &failed, &paused}) add_session(*hub, *view);

    const auto view = hub->project_view("/p");
    EXPECT_EQ(reasons(view), (std::vector<std::string>{"permission", "flow_paused", "flow_finished",
                                                       "flow_failed"}));
}

// r1 is running. r2 is paused and session a has an open question, which makes two asking. r3 has
// failed and counts as neither.
TEST(ProjectView, FlowRunsOfEveryProjectCountAsRunningOrAsking) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    add_run(*fakes.flows, "r1", "/p", "/p/a.brelkflow");
    // The second argument is the node the run paused at; it comes back as node_id of the waiting
    // item.
    add_run(*fakes.flows, "r2", "/q", "/q/b.brelkflow")->set_state("paused", "n1");
    add_run(*fakes.flows, "r3", "/q", "/q/c.brelkflow")->set_state("failed");
    tov::SessionView asking = session_view("a", "/other", "Asking");
    asking.question = tov::Permission{.id = "p1", .row = 1};
    add_session(*hub, asking);

    const auto view = hub->project_view("/p");
    EXPECT_EQ(view.running, 1);
    EXPECT_EQ(view.asking, 2);
    // The counts and the waiting list cover all projects, but the session list holds only those of
    // /p, and there are none.
    EXPECT_TRUE(view.sessions.empty());
    // r3 adds no item: it was given a failed state but no finished attention, unlike r1 in the
    // test above.
    ASSERT_EQ(view.waiting.size(), 2u);
    // Here the pause precedes the question, the reverse of the test above. The two kinds share the
    // front rank, and within it flow runs come before sessions.
    EXPECT_EQ(view.waiting[0].reason, "flow_paused");
    EXPECT_EQ(view.waiting[0].node_id, "n1");
    EXPECT_EQ(view.waiting[1].reason, "permission");
}

// Fills the key store slot without touching any real storage. It keeps nothing: set() reports
// success and drops the value, and get() finds no key.
class ProjectViewMemoryKeys final : public providers::ProviderKeyStore {
  public:
    bool plain_storage() override { return false; }
    std::optional<std::string> get(std::string_view) override { return std::nullopt; }
    Status set(std::string_view, std::optional<std::string_view>) override { return {}; }
};

TEST(ProjectView, ProvidersAreLeftOutOnlyWhenTheKnownRevisionIsCurrent) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    const test_support::TempDir tmp;
    auto connections = providers::load(tmp.path(), std::make_shared<ProjectViewMemoryKeys>(),
                                       providers::Recorder{});
    // The connections must be attached before a view is built, since the view takes its providers
    // from them.
    hub->set_view_sources({.connections = connections});
    const std::int64_t current = providers::revision(*connections);

    // Without a known revision the caller has nothing yet, so the providers are sent. With the
    // current one they are left out, and with an older one (current - 1) they are sent again with
    // the new revision.
    EXPECT_TRUE(sessions::build_project_view(*hub, "/p").providers);
    EXPECT_FALSE(sessions::build_project_view(*hub, "/p", current).providers);
    const auto changed = sessions::build_project_view(*hub, "/p", current - 1);
    // Stops here if the providers are missing, as the next line reads through the optional.
    ASSERT_TRUE(changed.providers);
    EXPECT_EQ(changed.providers->revision, current);
}

TEST(ProjectView, StoresBesideTheHubFillTheirFields) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    const test_support::TempDir tmp;
    // Only a path: the test never creates this folder, as the stores are filled directly.
    const std::string project = (tmp.path() / "Proj").string();
    auto automation = *stores::AutomationDb::open(tmp.path(), {});
    automation->store().set_enabled(true);
    tov::FlowTriggerView routine;
    routine.id = "t1";
    routine.project = project;
    routine.flow_path = project + "/flows/a.brelkflow";
    routine.kind = "timer";
    routine.spec = "every 5m";
    ASSERT_TRUE(automation->save_trigger(routine));
    ASSERT_TRUE(automation->set_project_paused(project, true));
    auto board = *stores::BoardDb::open(tmp.path(), {});
    // Two changes give a board revision of 2. The message revision counts separately and stays 0.
    board->notify_changed();
    board->notify_changed();
    auto trust = stores::TrustStore::load(tmp.path() / "trusted-projects.json");
    trust->set_trusted(project, true);
    auto git = std::make_shared<brelk::git::GitService>();
    tov::GitProjectSummary summary;
    summary.current_branch = "main";
    // Puts a summary straight into the service, so no repository and no Git run is needed.
    git->store_summary(project, summary);
    // All the stores are attached at once, after being filled; the hub reads them when the view is
    // built.
    hub->set_view_sources({.automation = automation, .board = board, .trust = trust, .git = git});

    const auto view = hub->project_view(project);
    EXPECT_TRUE(view.project_trusted);
    ASSERT_EQ(view.triggers.size(), 1u);
    EXPECT_EQ(view.triggers[0].id, "t1");
    EXPECT_TRUE(view.automation_paused);
    EXPECT_EQ(view.board_revision, 2);
    EXPECT_EQ(view.messages_revision, 0);
    ASSERT_TRUE(view.git);
    EXPECT_EQ(view.git->current_branch, "main");
    EXPECT_EQ(view.git_revision, static_cast<std::int64_t>(git->revision()));

    // The summary is found by the folder in any ASCII case; a blank project has none.
    std::string upper = project;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(hub->project_view(upper).git);
    EXPECT_FALSE(hub->project_view(" ").git);
    // The parent of the project folder does not count as trusted just because the project does.
    EXPECT_FALSE(hub->project_view(tmp.path().string()).project_trusted);
}

}  // namespace
}  // namespace brelk::host
