#include "frame/hub_start.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "hub_fakes.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::run_coroutine;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* kHubStartAgent = "0123456789abcdef0123456789abcdef";

// A data folder with the stores a start needs and fake routine and hook services.
struct StartFixture {
    TempDir tmp{"tov-hub-start"};
    fs::path sessions = tmp / "sessions";
    testing::FakeServices fakes;
    std::shared_ptr<sessions::SessionStore> store;
    std::shared_ptr<stores::TrustStore> trust;
    std::shared_ptr<stores::AutomationDb> automation_db;

    StartFixture() {
        fs::create_directories(sessions);
        fs::create_directories(tmp / "agents" / kHubStartAgent);
        sessions::SessionStoreOptions options;
        options.sessions_dir = sessions;
        store = sessions::SessionStore::open(std::move(options));
        automation_db = stores::AutomationDb::open(tmp.path(), {}).value();
    }

    frame::HubStartContext context() {
        if (!trust) trust = stores::TrustStore::load(tmp / "trusted-projects.json");
        frame::HubStartContext context;
        context.services = fakes.services();
        context.services.data_dir = tmp.path();
        context.services.store = std::make_shared<sessions::AgentHistoryCheck>(tmp / "agents");
        context.sessions = store;
        context.trust = trust;
        context.automation_db = automation_db;
        context.make_runtimes = [dir = sessions](
                                    std::weak_ptr<sessions::SessionHub>,
                                    brelk::sessions::runtime::SessionEnvironment environment) {
            return std::make_shared<testing::FakeFactory>(
                dir, std::make_shared<const brelk::sessions::runtime::SessionEnvironment>(
                         std::move(environment)));
        };
        return context;
    }

    std::shared_ptr<sessions::SessionHub> start() {
        return run_coroutine(frame::start(context())).value();
    }

    void stored(const std::string& project, const std::string& title = "Session") {
        tov::SessionView view = testing::session_view(tov::local::new_id(), project, title);
        ASSERT_TRUE(sessions::write_session_file(sessions, view));
    }
};

std::vector<tov::SessionView> views(sessions::SessionHub& hub) {
    return hub.with_state([](const sessions::HubState& state) {
        std::vector<tov::SessionView> out;
        for (const auto& entry : state.sessions) out.push_back(entry.second->view());
        return out;
    });
}

TEST(HubStart, AFirstStartTrustsEveryAbsoluteProjectOfTheCatalogue) {
    StartFixture f;
    fs::create_directories(f.tmp / "a");
    fs::create_directories(f.tmp / "b");
    f.stored((f.tmp / "a").string());
    f.stored((f.tmp / "a").string());
    f.stored((f.tmp / "b").string());
    f.stored((f.tmp / "gone").string());  // deleted from disk: trusted all the same
    f.stored("relative/project");

    const auto hub = f.start();
    EXPECT_EQ(views(*hub).size(), 5u);
    const auto state = f.trust->state();
    EXPECT_EQ(state.trusted.size(), 3u);
    EXPECT_TRUE(stores::is_workspace_trusted(*f.trust, (f.tmp / "gone").string()));
    EXPECT_FALSE(stores::is_workspace_trusted(*f.trust, "relative/project"));
    EXPECT_TRUE(fs::exists(f.tmp / "trusted-projects.json"));
    EXPECT_EQ(f.trust->revision(), 1u);       // one write
    EXPECT_EQ(f.fakes.automation->wakes, 1);  // the trust-changed callback ran once
    EXPECT_TRUE(f.trust->existed());
}

TEST(HubStart, TheEndOfEveryAgentTurnReachesTheRoutines) {
    StartFixture f;
    auto context = f.context();
    auto environment = std::make_shared<brelk::sessions::runtime::SessionEnvironment>();
    context.make_runtimes = [environment](std::weak_ptr<sessions::SessionHub>,
                                          brelk::sessions::runtime::SessionEnvironment given) {
        *environment = std::move(given);
        return std::make_shared<testing::FakeFactory>();
    };
    const auto hub = run_coroutine(frame::start(std::move(context))).value();
    ASSERT_TRUE(environment->round_observer);
    const brelk::sessions::runtime::RoundOutcome outcome{"/p", "s1", "failed", "Model refused."};
    environment->round_observer(outcome);
    const std::lock_guard lock(f.fakes.automation->mutex);
    EXPECT_EQ(f.fakes.automation->turns,
              std::vector<brelk::sessions::runtime::RoundOutcome>{outcome});
}

TEST(HubStart, APresentTrustFileOrNoAbsoluteProjectAddsNothing) {
    {
        StartFixture f;
        write_text(f.tmp / "trusted-projects.json", R"({"trusted":[],"untrusted":[]})");
        f.stored((f.tmp / "a").string());
        f.start();
        EXPECT_TRUE(f.trust->state().trusted.empty());
        EXPECT_EQ(f.trust->revision(), 0u);
        EXPECT_EQ(f.fakes.automation->wakes, 0);
    }
    {
        StartFixture f;
        f.stored("relative/project");
        f.start();
        EXPECT_TRUE(f.trust->state().trusted.empty());
        EXPECT_FALSE(fs::exists(f.tmp / "trusted-projects.json"));
    }
}

TEST(HubStart, AllowAlwaysIsRevokedWhereTheProjectIsNotTrusted) {
    StartFixture f;
    write_text(f.tmp / "trusted-projects.json", R"({"trusted":["/trusted"],"untrusted":[]})");
    tov::SessionView kept = testing::session_view(tov::local::new_id(), "/trusted");
    kept.allow_always = true;
    tov::SessionView revoked = testing::session_view(tov::local::new_id(), "/elsewhere");
    revoked.allow_always = true;
    ASSERT_TRUE(sessions::write_session_file(f.sessions, kept));
    ASSERT_TRUE(sessions::write_session_file(f.sessions, revoked));
    const auto hub = f.start();
    for (const auto& view : views(*hub))
        EXPECT_EQ(view.allow_always, view.id == kept.id) << view.project;
    const auto on_disk =
        tov::SessionView::deserialize(read_text(f.sessions / revoked.id / "session.json")).value();
    EXPECT_FALSE(on_disk.allow_always);
}

TEST(HubStart, RegistersWithTheRoutineAndHookServicesAndStartsTheRoutines) {
    StartFixture f;
    const auto hub = f.start();
    EXPECT_EQ(f.fakes.automation->loops, 1);
    EXPECT_EQ(f.fakes.automation->watcher_refreshes, 1);
    links::RoutineCallbacks routines;
    {
        const std::lock_guard lock(f.fakes.automation->mutex);
        routines = f.fakes.automation->callbacks;
    }
    ASSERT_TRUE(routines.sessions.create);
    const std::string id = routines.sessions.create("/work/p", "Nightly");
    ASSERT_TRUE(tov::local::is_hex_id(id));
    EXPECT_TRUE(routines.sessions.usable("/work/p", id));
    EXPECT_FALSE(routines.sessions.usable("/work/other", id));
    EXPECT_TRUE(fs::exists(f.sessions / id / "session.json"));
    links::HookCallbacks hooks;
    {
        const std::lock_guard lock(f.fakes.hooks->mutex);
        hooks = f.fakes.hooks->callbacks;
    }
    ASSERT_TRUE(hooks.on_change);
    const auto before = hub->revision();
    hooks.on_change();
    EXPECT_EQ(hub->revision(), before + 1);
    flows::notify_changed(*f.fakes.flows);  // the flow hub's change republishes too
    EXPECT_EQ(hub->revision(), before + 2);

    // A closed routine service is not started.
    StartFixture closed;
    closed.fakes.automation->is_closed = true;
    closed.start();
    EXPECT_EQ(closed.fakes.automation->loops, 0);
}

TEST(HubStart, AHistoryResetClearsFlowHistoryAndRemakesRoutineSessions) {
    StartFixture f;
    tov::SessionView usable = testing::session_view(tov::local::new_id(), "/work/p", "Kept");
    usable.role = "routine";
    ASSERT_TRUE(sessions::write_session_file(f.sessions, usable));
    const auto routine = [](std::string name, std::string target,
                            std::optional<std::string> session) {
        tov::FlowTriggerView t;
        t.id = tov::local::new_id();
        t.project = "/work/p";
        t.flow_path = "/work/p/a.brelkflow";
        t.kind = "round_completed";
        t.name = std::move(name);
        t.target_kind = std::move(target);
        t.session_id = std::move(session);
        t.last_error = "old failure";
        return t;
    };
    const auto lost = routine("Nightly", "agent", tov::local::new_id());
    const auto unnamed = routine(" ", "agent", std::nullopt);
    const auto flow = routine("Flow", "flow", std::nullopt);
    const auto kept = routine("Kept", "agent", usable.id);
    for (const auto& t : {lost, unnamed, flow, kept}) ASSERT_TRUE(f.automation_db->save_trigger(t));
    tov::FlowRunView run;
    run.run_id = "r1";
    run.project = "/work/p";
    run.flow_path = "/work/p/a.brelkflow";
    run.state = "succeeded";
    ASSERT_TRUE(f.automation_db->save_flow_run(run, {}));
    write_text(f.tmp / frame::kHistoryResetMarker, "");

    const auto hub = f.start();
    EXPECT_FALSE(fs::exists(f.tmp / frame::kHistoryResetMarker));
    EXPECT_TRUE(f.automation_db->query_flow_runs({"/work/p", std::nullopt, std::nullopt}, 50, 0)
                    .value()
                    .empty());
    const auto title_of = [&](const std::optional<std::string>& id) -> std::string {
        for (const auto& view : views(*hub)) {
            if (id && view.id == *id && view.role == "routine") return view.title;
        }
        return "<none>";
    };
    const auto find = [&](const std::string& id) {
        return f.automation_db->find_trigger("/work/p", id).value();
    };
    EXPECT_NE(find(lost.id).session_id, lost.session_id);
    EXPECT_EQ(title_of(find(lost.id).session_id), "Nightly");
    EXPECT_FALSE(find(lost.id).last_error);
    EXPECT_EQ(title_of(find(unnamed.id).session_id), "Session");
    EXPECT_EQ(find(flow.id), flow);
    EXPECT_EQ(find(kept.id), kept);
    EXPECT_EQ(f.fakes.automation->changes, 1);
    EXPECT_EQ(views(*hub).size(), 3u);
}

TEST(HubStart, WithoutTheMarkerRoutinesStayAsTheyAre) {
    StartFixture f;
    tov::FlowTriggerView t;
    t.id = tov::local::new_id();
    t.project = "/work/p";
    t.kind = "round_completed";
    t.name = "Nightly";
    t.target_kind = "agent";
    t.session_id = tov::local::new_id();
    ASSERT_TRUE(f.automation_db->save_trigger(t));
    const auto hub = f.start();
    EXPECT_EQ(f.automation_db->find_trigger("/work/p", t.id).value(), t);
    EXPECT_TRUE(views(*hub).empty());
    EXPECT_EQ(f.fakes.automation->changes, 0);
}

TEST(HubStart, ASessionsFolderThatCannotBeMadeEndsTheStart) {
    StartFixture f;
    write_text(f.tmp / "blocked", "x");
    sessions::SessionStoreOptions options;
    options.sessions_dir = f.tmp / "blocked" / "sessions";
    f.store = sessions::SessionStore::open(std::move(options));
    const auto started = run_coroutine(frame::start(f.context()));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message.starts_with("Cannot create sessions directory '"))
        << started.error().message;
}

// --- Callbacks ---------------------------------------------------------------

struct CallbackFixture : StartFixture {
    boost::asio::io_context io;
    std::shared_ptr<sessions::SessionHub> hub = start();
    sessions::HubCallbackLinks links;

    CallbackFixture() {
        links.hub = hub;
        links.store = store;
        links.trust = trust;
        links.automation_db = automation_db;
        links.executor = io.get_executor();
    }

    links::SessionHandle handle(const std::string& id) {
        return hub->with_state(
            [&](const sessions::HubState& state) { return state.sessions.at(id); });
    }
};

TEST(HubCallbacks, AttributionSourceKindFollowsTheRole) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"routine", "routine"},
        {std::nullopt, "session"},
        {"git", "session"},
        {"subagent", "session"}};
    for (const auto& [role, kind] : cases) {
        tov::SessionView view;
        view.role = role;
        EXPECT_EQ(sessions::attribution_source_kind(view), kind) << role.value_or("none");
    }
}

TEST(HubCallbacks, ARoundFiresRoutinesOrContinuesItsHook) {
    CallbackFixture f;
    const std::string id = sessions::create_routine_session(f.links, "/work/p", "Nightly");
    const links::SessionHandle session = f.handle(id);
    {
        const auto state = session->state().lock();
        state->hook_generation = 4;
        state->view.state = "running_hook";
        state->view.active_hook_name = "review";
    }
    brelk::sessions::runtime::CompletedRound round;
    round.view = session->view();

    // Without a hook step: the routines triggered by finished rounds.
    sessions::on_round_finished(f.links, round);
    EXPECT_EQ(f.fakes.automation->completed.size(), 1u);

    // A step of a hook that exists starts its run, and no routine fires.
    tov::SessionHookView hook;
    hook.id = tov::local::new_id();
    hook.project = "/work/p";
    hook.name = "review";
    ASSERT_TRUE(f.automation_db->save_hook(hook));
    round.hook_plan = brelk::sessions::runtime::HookPlan{hook.id, "review", 1, 3, 4, 0};
    sessions::on_round_finished(f.links, round);
    EXPECT_EQ(f.fakes.hooks->started,
              (std::vector<std::pair<std::string, std::string>>{{id, hook.id}}));
    EXPECT_EQ(f.fakes.automation->completed.size(), 1u);

    // A step of a deleted hook ends the run with "Hook not found.", and no routine fires.
    round.hook_plan->hook_id = tov::local::new_id();
    sessions::on_round_finished(f.links, round);
    EXPECT_EQ(f.fakes.automation->completed.size(), 1u);
    const auto state = session->state().lock();
    EXPECT_EQ(state->view.state, "idle");
    EXPECT_FALSE(state->view.active_hook_name);
    const auto rows = state->feed->read_rows(0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "hook");
    EXPECT_EQ(rows[0].text, "Hook not found.");
    EXPECT_EQ(rows[0].status, "failed");
}

TEST(HubCallbacks, ReleasingARoutineSessionDeletesItOnlyWhenUnused) {
    CallbackFixture f;
    const std::string unused = sessions::create_routine_session(f.links, "/work/p", "A");
    const std::string used = sessions::create_routine_session(f.links, "/work/p", "B");
    f.handle(used)->state().lock()->view.agent_id = kHubStartAgent;

    sessions::release_routine_session(f.links, "/work/p", unused);
    EXPECT_FALSE(f.hub->with_state(
        [&](const sessions::HubState& s) { return s.sessions.contains(unused); }));
    EXPECT_FALSE(fs::exists(f.sessions / unused));

    sessions::release_routine_session(f.links, "/work/p", used);
    const auto view = f.handle(used)->view();
    EXPECT_FALSE(view.role);
    EXPECT_FALSE(
        tov::SessionView::deserialize(read_text(f.sessions / used / "session.json")).value().role);

    // A busy session (its command lock held) is kept as a regular session.
    const std::string busy = sessions::create_routine_session(f.links, "/work/p", "C");
    {
        const auto permit = f.handle(busy)->try_lock_commands();
        ASSERT_TRUE(permit);
        sessions::release_routine_session(f.links, "/work/p", busy);
    }
    EXPECT_FALSE(f.handle(busy)->view().role);
}

TEST(HubCallbacks, RoutineSessionUsability) {
    CallbackFixture f;
    const auto make = [&](const std::function<void(tov::SessionView&)>& change) {
        const std::string id = sessions::create_routine_session(f.links, "/work/p", "R");
        change(f.handle(id)->state().lock()->view);
        return id;
    };
    const std::string fine = make([](tov::SessionView& v) { v.agent_id = kHubStartAgent; });
    const std::string archived = make([](tov::SessionView& v) { v.archived = true; });
    const std::string moving = make([](tov::SessionView& v) { v.archive_transfer_pending = true; });
    const std::string missing =
        make([](tov::SessionView& v) { v.agent_id = "ffffffffffffffffffffffffffffffff"; });
    const std::string regular = make([](tov::SessionView& v) { v.role.reset(); });
    EXPECT_TRUE(sessions::routine_session_usable(f.links, "/WORK/P", fine));
    EXPECT_FALSE(sessions::routine_session_usable(f.links, "/work/p", archived));
    EXPECT_FALSE(sessions::routine_session_usable(f.links, "/work/p", moving));
    EXPECT_FALSE(sessions::routine_session_usable(f.links, "/work/p", missing));
    EXPECT_FALSE(sessions::routine_session_usable(f.links, "/work/p", regular));
    EXPECT_FALSE(sessions::routine_session_usable(f.links, "/work/p", tov::local::new_id()));

    sessions::rename_routine_session(f.links, "/work/p", fine, "Renamed");
    EXPECT_EQ(f.handle(fine)->view().title, "Renamed");
    EXPECT_EQ(
        tov::SessionView::deserialize(read_text(f.sessions / fine / "session.json")).value().title,
        "Renamed");
}

TEST(HubCallbacks, UsageChangesRaiseBothRevisions) {
    CallbackFixture f;
    const auto before = f.hub->revision();
    sessions::usage_changed(f.hub);
    EXPECT_EQ(f.hub->revision(), before + 1);
    EXPECT_EQ(f.hub->with_state([](const sessions::HubState& s) { return s.usage_revision; }), 1u);
}

TEST(HubCallbacks, AFinishedFlowRunShownByAClientLeavesNoNotice) {
    CallbackFixture f;
    const auto run = [&](std::string id, std::string state) {
        auto r = std::make_shared<flows::FlowRun>(std::move(id), "/work/p", "/work/p/a.brelkflow");
        r->set_state(std::move(state));
        r->set_finished(tov::Attention{"/work/p", "", 0, "flow_failed", std::nullopt,
                                       "/work/p/a.brelkflow", std::nullopt});
        f.fakes.flows->start_run(r);
        return r;
    };
    const auto failed = run("r1", "failed");
    const auto paused = run("r2", "paused");
    sessions::flow_run_outcome(f.hub);  // nobody shows the flow
    EXPECT_TRUE(failed->attention());
    f.hub->with_state([](sessions::HubState& s) {
        s.flow_focus["client"] = sessions::FlowFocus{"/WORK/P", "/work/p/a.brelkflow"};
    });
    sessions::flow_run_outcome(f.hub);
    EXPECT_FALSE(failed->attention());
    ASSERT_TRUE(paused->attention());
    EXPECT_EQ(paused->attention()->reason, "flow_paused");
}

TEST(HubCallbacks, AttentionOrderPutsQuestionsAndPausedFlowsFirst) {
    for (const char* reason : {"permission", "flow_paused"})
        EXPECT_FALSE(sessions::is_flow_or_permission_kind(reason));
    for (const char* reason : {"error", "finished", "flow_failed"})
        EXPECT_TRUE(sessions::is_flow_or_permission_kind(reason));
    std::vector<tov::Attention> items;
    for (const char* reason : {"finished", "permission", "error", "flow_paused", "permission"}) {
        items.push_back(
            tov::Attention{"/p", "s" + std::to_string(items.size()), 0, reason, {}, {}, {}});
    }
    sessions::sort_attention(items);
    std::vector<std::string> order;
    for (const auto& item : items) order.push_back(item.session);
    EXPECT_EQ(order, (std::vector<std::string>{"s1", "s3", "s4", "s0", "s2"}));
}

TEST(HubCallbacks, CallbacksDoNothingOnceTheHubIsGone) {
    CallbackFixture f;
    const std::string id = sessions::create_routine_session(f.links, "/work/p", "R");
    f.hub.reset();
    f.hub = nullptr;
    EXPECT_TRUE(f.links.hub.expired());
    EXPECT_EQ(sessions::create_routine_session(f.links, "/work/p", "New"), "");
    EXPECT_FALSE(sessions::routine_session_usable(f.links, "/work/p", id));
    sessions::rename_routine_session(f.links, "/work/p", id, "Other");
    sessions::release_routine_session(f.links, "/work/p", id);
    sessions::usage_changed(f.links.hub);
    sessions::flow_run_outcome(f.links.hub);
    sessions::git_inspect_task(f.links, "/work/p");
    brelk::sessions::runtime::CompletedRound round;
    round.view.id = id;
    sessions::on_round_finished(f.links, round);
    EXPECT_TRUE(f.fakes.automation->completed.empty());
    EXPECT_EQ(
        tov::SessionView::deserialize(read_text(f.sessions / id / "session.json")).value().title,
        "R");
    EXPECT_EQ(f.io.poll(), 0u);  // no task was started
}

}  // namespace
}  // namespace brelk::host
