/*
 * Checks how a whole project snapshot is written and read, and how its waiting items are ordered.
 * One test fixes the complete text of a default view, another fills the view with nested records,
 * round-trips it and then looks for chosen fragments of the text. The fragments span neighbouring
 * keys, so they fix key order as well as values. The ordering test calls order_waiting directly,
 * which sorts the given vector in place.
 */
#include "brelk/tov_contracts/project_view.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::expect_round_trip;
using testing::written;

codec::UtcTime project_view_at(std::int64_t seconds) {
    return codec::UtcTime{std::chrono::seconds{seconds}};
}

TEST(ProjectView, EmptyHostWritesAllKeys) {
    // Nothing is left out of an empty view: optional members become null, lists become [], and the
    // project is an empty string. A member added to the written form changes this literal.
    EXPECT_EQ(
        written(ProjectView{}),
        R"({"revision":0,"sessions":[],"waiting":[],"running":0,"asking":0,"providers":null,"project":"",)"
        R"("projectTrusted":false,"hostVersion":null,"agentVersion":null,"diagnostics":[],"activeRounds":[],)"
        R"("flows":[],"triggers":[],"hooks":[],"automationPaused":false,"usageRevision":0,"boardRevision":0,)"
        R"("messagesRevision":0,"gitRevision":0,"git":null,"gitCommitDrafts":[],"terminals":[]})");
    expect_round_trip(ProjectView{});
}

TEST(ProjectView, FullSnapshot) {
    SessionView session;
    session.id = "0123456789abcdef0123456789abcdef";
    session.project = "/p";
    session.title = "Fix";
    session.state = "running_hook";
    ProjectView view;
    view.revision = 12;
    view.sessions = {session};
    // The fourth value is the reason that order_waiting sorts by; the second names the session.
    view.waiting = {Attention{"/p", "s", 3, "permission", "Fix", std::nullopt, std::nullopt}};
    view.running = 1;
    view.asking = 1;
    // A default provider state is not the same as none: it is written as an object with the
    // context cap 400000, as checked below.
    view.providers = ProviderState{};
    view.project = "/p";
    view.project_trusted = true;
    view.host_version = "1.2.3";
    view.agent_version = "brelk-code 1.2.3";
    // The second event has no operation, so the fragment below sees both a filled and a null one.
    view.diagnostics = {HostDiagnosticEvent{7, "HostFailure", "sqlite", "board-write", "HostError"},
                        HostDiagnosticEvent{8, "HostStartup", "io", std::nullopt, "HostError"}};
    view.active_rounds = {"/p / Fix"};
    view.flows = {
        FlowRunView{.run_id = "r", .project = "/p", .flow_path = "a.flow", .state = "running"}};
    view.triggers = {FlowTriggerView{.id = "t"}};
    view.hooks = {SessionHookView{.id = "h"}};
    view.automation_paused = true;
    view.usage_revision = 1;
    view.board_revision = 2;
    view.messages_revision = 3;
    view.git_revision = 4;
    view.git = GitProjectSummary{.git_available = true, .current_branch = "main"};
    view.git_commit_drafts = {GitCommitDraft{"/p/wt", "t", "", 1}};
    view.terminals = {TerminalSessionInfo{
        .id = "t1", .running = true, .created_utc = project_view_at(1740816000)}};
    // Compares the complete view after reading, which covers the members that no fragment below
    // looks at.
    expect_round_trip(view);
    const std::string json = written(view);
    EXPECT_TRUE(json.starts_with(
        R"({"revision":12,"sessions":[{"id":"0123456789abcdef0123456789abcdef","project":"/p",)"))
        << json;
    EXPECT_NE(
        json.find(
            R"("diagnostics":[{"id":7,"source":"HostFailure","category":"sqlite","operation":"board-write",)"
            R"("exceptionType":"HostError"},{"id":8,"source":"HostStartup","category":"io","operation":null,)"
            R"("exceptionType":"HostError"}],"activeRounds":["/p / Fix"],)"),
        std::string::npos)
        << json;
    EXPECT_NE(
        json.find(
            R"("providers":{"revision":0,"contextCap":400000,"connections":[],"default":null,)"
            R"("plainKeyStorage":false},"project":"/p","projectTrusted":true,"hostVersion":"1.2.3",)"),
        std::string::npos)
        << json;
    // A summary of a folder outside any repository is still an object.
    view.git = GitProjectSummary{};
    // gitAvailable false sits inside an object here, whereas the reset below turns the whole git
    // key into null. A reader can therefore tell a summary that found nothing from no summary at
    // all.
    EXPECT_NE(written(view).find(R"("git":{"gitAvailable":false,"isGitRepo":false,)"),
              std::string::npos);
    view.git.reset();
    view.providers.reset();
    EXPECT_NE(written(view).find(R"("providers":null,"project":"/p")"), std::string::npos);
    EXPECT_NE(written(view).find(R"("git":null,"gitCommitDrafts":[)"), std::string::npos);
}

TEST(ProjectView, WaitingOrder) {
    // Only reason and session vary, so the position after sorting can depend on nothing else in
    // the item.
    const auto item = [](std::string reason, std::string session) {
        return Attention{"/p",         std::move(session), 0,           std::move(reason),
                         std::nullopt, std::nullopt,       std::nullopt};
    };
    std::vector<Attention> items{item("flow_finished", "a"), item("permission", "b"),
                                 item("flow_paused", "c")};
    ProjectView::order_waiting(items);
    // Stops the test on a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].reason, "permission");
    EXPECT_EQ(items[1].reason, "flow_paused");
    EXPECT_EQ(items[2].reason, "flow_finished");

    // Shows that permission and flow_paused share one rank, which the three items above leave
    // open. Items 2, 4 and 5 come first and 1, 3 and 6 follow, each group in its incoming order,
    // so the sort must be stable. "Permission" with a capital is matched exactly and falls into
    // the second group.
    std::vector<Attention> mixed{item("end_turn", "1"),   item("flow_paused", "2"),
                                 item("error", "3"),      item("permission", "4"),
                                 item("permission", "5"), item("Permission", "6")};
    ProjectView::order_waiting(mixed);
    std::string order;
    for (const Attention& a : mixed) order += a.session;
    EXPECT_EQ(order, "245136");
}

}  // namespace
}  // namespace brelk::tov
