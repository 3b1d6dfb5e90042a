// The session hub's own state: admission, stop, the revision channel, the catalogue
// and its lock, over fake sessions and services.
#include "brelk/tov_host/sessions/session_hub.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <set>
#include <thread>

#include "brelk/common/select.hpp"
#include "brelk/common/task.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "hub_fakes.hpp"

namespace brelk::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::run_coroutine;
using testing::add_session;
using testing::FakeServices;
using testing::make_hub;
using testing::session_view;

// An end without a begin must not take the unsigned count below zero, where it would wrap to a
// huge number and the hub would never look idle.
TEST(SessionHubAdmission, EndAtZeroStaysAtZeroAndSetsIdleWhenStopping) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    hub->end_request();
    EXPECT_EQ(hub->active_commands(), 0u);
    // Version 0 means nothing has been published on the signal yet: reaching zero commands matters
    // only once a stop was requested.
    EXPECT_EQ(hub->idle_signal().borrow().version, 0u);
    ASSERT_TRUE(hub->request_stop(false));
    hub->end_request();
    EXPECT_EQ(hub->active_commands(), 0u);
    EXPECT_TRUE(hub->idle_signal().borrow().value);
}

TEST(SessionHubAdmission, IdleOnlyAfterTheLastOfTwoCommands) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    // Both commands are admitted before the stop, because none is admitted after it. The count
    // then goes 2, 1, 0, and idle is set only at 0.
    ASSERT_TRUE(hub->begin_request());
    ASSERT_TRUE(hub->begin_request());
    ASSERT_TRUE(hub->request_stop(false));
    hub->end_request();
    EXPECT_FALSE(hub->idle_signal().borrow().value);
    hub->end_request();
    EXPECT_TRUE(hub->idle_signal().borrow().value);
}

TEST(SessionHubAdmission, EveryCommandAfterAStopIsRefused) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    ASSERT_TRUE(hub->request_stop(false));
    for (int i = 0; i < 3; ++i) {
        const auto admitted = hub->begin_request();
        ASSERT_FALSE(admitted);
        EXPECT_EQ(admitted.error().message, "The host is stopping.");
    }
    // Refused commands are not counted. If they were, no matching end would follow and the stop
    // would wait for an idle that never comes.
    EXPECT_EQ(hub->active_commands(), 0u);
}

TEST(SessionHubStop, IdleStopOfAnIdleHubSetsStoppingAndOneRevision) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    add_session(*hub, session_view("a", "/p"));
    // Read after the session is added, so that only the stop itself can account for the difference
    // of one.
    const auto before = hub->revision();
    // With true the stop is granted only if the hub has no work; with false it is granted
    // regardless.
    EXPECT_TRUE(hub->request_stop(true));
    EXPECT_TRUE(hub->stopping());
    EXPECT_EQ(hub->revision(), before + 1);
    // The channel carries the same number that revision() returns, so a subscriber and a direct
    // reader agree.
    EXPECT_EQ(hub->revisions().borrow().value, before + 1);
    EXPECT_TRUE(hub->stop_signal().borrow().value);
    EXPECT_EQ(fakes.automation->shutdowns, 1);
}

// Each case holds exactly one kind of work; an idle stop is refused and changes
// nothing, a plain stop succeeds regardless.
TEST(SessionHubStop, IdleStopRefusedByEachKindOfWork) {
    struct Case {
        const char* name;
        // Puts one kind of work on a fresh hub, either through the hub itself or through the fake
        // service that reports it.
        std::function<void(sessions::SessionHub&, const FakeServices&)> busy;
    };
    const std::vector<Case> cases{
        {"command in flight",
         [](sessions::SessionHub& hub, const FakeServices&) { ASSERT_TRUE(hub.begin_request()); }},
        {"active flow run",
         [](sessions::SessionHub&, const FakeServices& f) {
             f.flows->start_run(std::make_shared<flows::FlowRun>("r1", "/p", "/p/a.brelkflow"));
         }},
        {"paused flow run",
         [](sessions::SessionHub&, const FakeServices& f) {
             auto run = std::make_shared<flows::FlowRun>("r2", "/p", "/p/a.brelkflow");
             run->set_state("paused", "n1");
             f.flows->start_run(run);
         }},
        {"routine run",
         [](sessions::SessionHub&, const FakeServices& f) { f.automation->running = 1; }},
        {"pending message",
         [](sessions::SessionHub& hub, const FakeServices&) {
             auto s = add_session(hub, session_view("b", "/p"));
             s->update([](tov::SessionView& v) { v.pending.emplace_back(); });
         }},
        {"running session",
         [](sessions::SessionHub& hub, const FakeServices&) {
             add_session(hub, session_view("c", "/p"))->update([](tov::SessionView& v) {
                 v.state = "running";
             });
         }},
        {"open question",
         [](sessions::SessionHub& hub, const FakeServices&) {
             add_session(hub, session_view("d", "/p"))->update([](tov::SessionView& v) {
                 v.question.emplace();
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New fakes and a new hub for each case, so work left by one case cannot be the reason the
        // next one is refused.
        const FakeServices fakes;
        auto hub = make_hub(fakes);
        // An idle session is present in every case, which shows that the refusal comes from the
        // added work and not from a session merely existing.
        add_session(*hub, session_view("idle", "/p"));
        c.busy(*hub, fakes);
        // Taken once the work is in place, so any later change could only come from the refused
        // stop.
        const auto revision = hub->revision();
        EXPECT_FALSE(hub->request_stop(true));
        EXPECT_FALSE(hub->stopping());
        EXPECT_EQ(hub->revision(), revision);
        EXPECT_FALSE(hub->stop_signal().borrow().value);
        EXPECT_EQ(fakes.automation->shutdowns, 0);
        // Same hub, same work still in place: the refusal above left nothing behind that blocks a
        // plain stop.
        EXPECT_TRUE(hub->request_stop(false));
        EXPECT_TRUE(hub->stopping());
    }
}

TEST(SessionHubStop, AFinishedFlowRunDoesNotHoldTheStop) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto run = std::make_shared<flows::FlowRun>("r1", "/p", "/p/a.brelkflow");
    // Completed before it is handed to the flows, so the run's state decides whether it holds the
    // stop. The paused run in the cases above still does.
    run->set_state("completed");
    fakes.flows->start_run(run);
    EXPECT_TRUE(hub->request_stop(true));
}

TEST(SessionHubCatalogue, TwoSpawnsOfOneIdLeaveTheSecondHandle) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto first = add_session(*hub, session_view("a", "/p", "First"));
    auto second = add_session(*hub, session_view("a", "/p", "Second"));
    hub->with_state([&](const sessions::HubState& state) {
        ASSERT_EQ(state.sessions.size(), 1u);
        // The map holds one handle per id, and the later spawn replaces the earlier one instead of
        // being refused.
        EXPECT_EQ(state.sessions.at("a"), second);
    });
    EXPECT_EQ(first->view().title, "First");  // still valid for its holder
    EXPECT_TRUE(second->view().last_activity_utc.has_value());
}

TEST(SessionHubCatalogue, SpawnKeepsAGivenLastActivity) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto view = session_view("a", "/p");
    // A time far in the past, 1000 seconds after the epoch, cannot be mistaken for the moment of
    // the spawn.
    view.last_activity_utc = tov::codec::UtcTime(std::chrono::seconds(1000));
    EXPECT_EQ(add_session(*hub, view)->view().last_activity_utc, view.last_activity_utc);
}

TEST(SessionHubCatalogue, SpawnBeforeTheEnvironmentFailsAndItIsInstalledOnce) {
    const FakeServices fakes;
    // A hub fresh from start() has no runtime factory, so spawning fails until one is installed.
    // The second install returns false.
    auto hub = sessions::start(fakes.services());
    EXPECT_FALSE(hub->spawn_session_runtime(session_view("a", "/p")));
    EXPECT_TRUE(hub->install_runtime_factory(std::make_shared<testing::FakeFactory>()));
    EXPECT_FALSE(hub->install_runtime_factory(std::make_shared<testing::FakeFactory>()));
    EXPECT_TRUE(hub->spawn_session_runtime(session_view("a", "/p")));
}

TEST(SessionHubCatalogue, ForgetRemovesEveryTraceAndPublishes) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    add_session(*hub, session_view("a", "/p"));
    add_session(*hub, session_view("b", "/p"));
    hub->peers().queue_notice("a", "hello");
    // Each client focuses a different session, so the checks can tell removing the entries that
    // point to "a" from clearing the whole map.
    hub->with_state([](sessions::HubState& state) {
        state.focus["client-1"] = "a";
        state.focus["client-2"] = "b";
    });
    const auto revision = hub->revision();
    hub->forget_session("a");
    EXPECT_EQ(hub->revision(), revision + 1);
    hub->with_state([](const sessions::HubState& state) {
        EXPECT_FALSE(state.sessions.contains("a"));
        EXPECT_TRUE(state.sessions.contains("b"));
        EXPECT_FALSE(state.focus.contains("client-1"));
        EXPECT_TRUE(state.focus.contains("client-2"));
    });
    // The notice queued above is gone as well; otherwise a later session with the same id could
    // receive it.
    EXPECT_TRUE(hub->peers().take("a").empty());
    EXPECT_EQ(fakes.hooks->forgotten, std::vector<std::string>{"a"});

    // Forgetting an id the hub does not know still publishes, so the revision grows by one again.
    hub->forget_session("unknown");
    EXPECT_EQ(hub->revision(), revision + 2);
}

TEST(SessionHubCatalogue, ShutdownSendsEverySessionItsShutdownCommand) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto a = add_session(*hub, session_view("a", "/p"));
    auto b = add_session(*hub, session_view("b", "/q"));
    run_coroutine(sessions::shutdown_sessions(*hub));
    for (const auto& session : {a, b}) {
        const auto commands = session->commands();
        ASSERT_EQ(commands.size(), 1u);
        // The whole command is compared, so any field set besides the action fails the test.
        tov::TovCommand expected = tov::TovCommand::empty();
        expected.action = "shutdown";
        EXPECT_EQ(commands[0], expected);
        // The shutdown is sent in the mode that waits for the session's command lock.
        EXPECT_EQ(session->waits()[0], links::CommandLockWait::wait);
    }
}

TEST(SessionHubCatalogue, CatalogueLockAdmitsOneAndFailsOnceClosed) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    // EXPECT is used throughout, since ASSERT expands to a plain return, which a coroutine does
    // not allow.
    run_coroutine([](sessions::SessionHub& hub) -> asio::awaitable<void> {
        auto first = co_await hub.lock_catalog();
        EXPECT_TRUE(first);
        // The first lock is still held by this coroutine, so the second request can only end
        // through the timeout of 5 ms.
        auto second = co_await common::with_timeout(hub.lock_catalog(), 5ms);
        EXPECT_FALSE(second);
        hub.close_catalog();
        // Closing makes a new request fail with an error although the first lock has not been
        // released, so nobody is left waiting on a closed catalogue.
        auto closed = co_await hub.lock_catalog();
        EXPECT_FALSE(closed);
        if (!closed) {
            EXPECT_EQ(closed.error().message, "catalog closed");
        }
    }(*hub));
}

TEST(SessionHubDrafts, OneCounterForAllProjectsAndKeysIgnoringCase) {
    git::CommitDraftTable drafts;
    EXPECT_EQ(drafts.set("/p", "/p/w", "One", "d1").revision, 1);
    EXPECT_EQ(drafts.set("/q", "/q/w", "Two", "d2").revision, 2);
    // Same project and worktree as the first draft apart from case, so it replaces that draft
    // instead of adding one. It still takes the next number, 3, from the counter shared with "/q",
    // and the entry takes over the new spelling of the path.
    const auto replaced = drafts.set("/P", "/P/W", "Three", "d3");
    EXPECT_EQ(replaced.revision, 3);
    const auto shown = drafts.project_drafts("/p");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Three");
    EXPECT_EQ(shown[0].worktree_path, "/P/W");
    EXPECT_TRUE(drafts.project_drafts("/r").empty());
}

TEST(SessionHubView, ProjectViewCarriesRevisionSessionsAndDrafts) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    add_session(*hub, session_view("a", "/p", "Mine"));
    add_session(*hub, session_view("b", "/q", "Other"));
    hub->commit_drafts().set("/p", "/p", "Draft", "");
    hub->publish_change();
    // Asked for as "/P", the view finds what was stored under "/p" and returns the caller's
    // spelling as its project.
    const auto view = hub->project_view("/P");
    // One publish, revision 1: adding the two sessions and setting the draft did not publish by
    // themselves.
    EXPECT_EQ(view.revision, 1);
    EXPECT_EQ(view.project, "/P");
    ASSERT_EQ(view.sessions.size(), 1u);
    EXPECT_EQ(view.sessions[0].title, "Mine");
    ASSERT_EQ(view.git_commit_drafts.size(), 1u);
}

// Counts and attention are gathered over every project's sessions; the project's own
// list leaves archived ones out; questions come before finished rounds.
TEST(SessionHubView, AttentionCountsAndActiveRoundsCoverEveryProject) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    tov::SessionView done = session_view("a", "/p", "Done");
    // The stored attention has an outdated title on purpose; the view must show the session's
    // current one, "Done".
    done.finished = tov::Attention{.project = "/p",
                                   .session = "a",
                                   .row = 4,
                                   .reason = "finished",
                                   .session_title = "Old title"};
    tov::SessionView asking = session_view("b", "/q", "Asking");
    asking.state = "requires_action";
    asking.flow_path = "flows/x.yaml";
    asking.question = tov::Permission{.id = "p1", .command = "rm", .row = 7};
    // Stored as "/P" but listed in the view of "/p", because the project comparison ignores case.
    tov::SessionView running = session_view("c", "/P", "Running");
    running.state = "running_hook";
    tov::SessionView queued = session_view("d", "/p", "Queued");
    queued.pending.emplace_back();
    tov::SessionView archived = session_view("e", "/p", "Archived");
    // Running and asking at once, yet archived: it must appear neither in the list, nor in the
    // counts, nor among those waiting.
    archived.archived = true;
    archived.state = "running";
    archived.question = tov::Permission{.id = "p2", .row = 1};
    // The sessions are added as copies, so the local views are not touched by the hub.
    for (auto* view : {&done, &asking, &running, &queued, &archived}) add_session(*hub, *view);

    const auto view = hub->project_view("/p");
    std::set<std::string> ids;
    for (const auto& session : view.sessions) ids.insert(session.id);
    EXPECT_EQ(ids, (std::set<std::string>{"a", "c", "d"}));
    ASSERT_EQ(view.waiting.size(), 2u);
    EXPECT_EQ(view.waiting[0].reason, "permission");
    EXPECT_EQ(view.waiting[0].session, "b");
    EXPECT_EQ(view.waiting[0].row, 7);
    EXPECT_EQ(view.waiting[0].session_title, "Asking");
    EXPECT_EQ(view.waiting[0].flow_path, "flows/x.yaml");
    EXPECT_EQ(view.waiting[1].reason, "finished");
    EXPECT_EQ(view.waiting[1].session_title, "Done");
    // Only "c" counts as running: "d" merely has a queued message and "e" is archived. The one
    // asking is "b", from the other project.
    EXPECT_EQ(view.running, 1);
    EXPECT_EQ(view.asking, 1);
    std::set<std::string> rounds(view.active_rounds.begin(), view.active_rounds.end());
    // Each label joins the session's project, in its stored spelling, with its title. A queued
    // message is enough for an active round, while the finished session "a" has none.
    EXPECT_EQ(rounds, (std::set<std::string>{"/q / Asking", "/P / Running", "/p / Queued"}));
}

TEST(SessionHubView, VersionsAndDiagnosticsComeFromTheHub) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    EXPECT_FALSE(hub->project_view("/p").host_version);
    EXPECT_TRUE(hub->project_view("/p").diagnostics.empty());
    hub->set_host_version("1.2.3");
    hub->set_agent_version("4.5.6");
    int asked = 0;
    hub->set_diagnostics_source([&asked] {
        ++asked;
        return std::vector<tov::HostDiagnosticEvent>{
            {.id = 3, .source = "HostFailure", .category = "io"}};
    });
    const auto view = hub->project_view("/p");
    EXPECT_EQ(view.host_version, "1.2.3");
    EXPECT_EQ(view.agent_version, "4.5.6");
    ASSERT_EQ(view.diagnostics.size(), 1u);
    EXPECT_EQ(view.diagnostics[0].id, 3);
    // The two views taken before the source was set could not call it, and the one after it asks
    // exactly once.
    EXPECT_EQ(asked, 1);
}

// Eight tasks publish while fifty subscribers wait; each subscriber ends on the
// final revision, whatever it folded on the way.
TEST(SessionHubRevisions, EverySubscriberSeesTheFinalRevision) {
    const FakeServices fakes;
    // The constants are static, so the captureless lambdas below can use them. The final revision
    // is 8 * 200 = 1600.
    auto hub = make_hub(fakes);
    static constexpr int kPublishers = 8;
    static constexpr int kSubscribers = 50;
    static constexpr std::uint64_t kEach = 200;
    static constexpr std::uint64_t kFinal = kPublishers * kEach;
    // Four threads carry 58 tasks and the coroutine that joins them, so waiting has to suspend
    // instead of blocking a thread.
    asio::thread_pool pool(4);
    auto run = [](sessions::SessionHub& hub, asio::thread_pool& pool) -> asio::awaitable<void> {
        std::vector<common::Task<std::uint64_t>> subscribers;
        for (int i = 0; i < kSubscribers; ++i) {
            // The hub goes in as a parameter, which lives in the coroutine's frame. A capture
            // would live in the lambda object, which is gone once this statement ends while the
            // task may still be running.
            subscribers.push_back(common::spawn_task(
                pool.get_executor(),
                [](sessions::SessionHub& hub) -> asio::awaitable<std::uint64_t> {
                    // Starting from version 0, a subscriber that begins only after some publishes
                    // gets the current value at once instead of missing it.
                    std::uint64_t seen_version = 0;
                    std::uint64_t last = 0;
                    while (last < kFinal) {
                        auto next = co_await hub.revisions().changed(seen_version);
                        // A closed channel gives 0, which can never equal the final revision and
                        // so fails the check below.
                        if (!next) co_return 0;
                        // Values may be skipped, for example from 10 to 25, but must never go
                        // backwards.
                        EXPECT_GE(next->value, last);
                        seen_version = next->version;
                        last = next->value;
                    }
                    co_return last;
                }(hub)));
        }
        std::vector<common::Task<void>> publishers;
        for (int i = 0; i < kPublishers; ++i) {
            publishers.push_back(common::spawn_task(
                pool.get_executor(), [](sessions::SessionHub& hub) -> asio::awaitable<void> {
                    // The publishers race on several threads; one lost increment would leave the
                    // total below 1600 and the subscribers waiting.
                    for (std::uint64_t n = 0; n < kEach; ++n) hub.publish_change();
                    co_return;
                }(hub)));
        }
        // Joined first, so the final revision is already published when the wait for the
        // subscribers begins. Each of them then gets up to 30 seconds, and a missed wakeup shows
        // as a failed join.
        for (const auto& p : publishers) EXPECT_TRUE(co_await p.join());
        for (const auto& s : subscribers) {
            const auto last = co_await s.join_for(30s);
            EXPECT_TRUE(last);
            if (last) {
                EXPECT_EQ(*last, kFinal);
            }
        }
    };
    auto done = asio::co_spawn(pool, run(*hub, pool), asio::use_future);
    // Blocks the test thread, which is not one of the pool's, and rethrows anything the coroutine
    // threw. The pool is joined afterwards, so no task still uses the hub when the last check
    // reads it.
    done.get();
    pool.join();
    EXPECT_EQ(hub->revision(), kFinal);
}

}  // namespace
}  // namespace brelk::host
