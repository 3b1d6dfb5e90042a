/*
 * Runs single watchdog passes, and once the whole loop, against sessions linked to real fake agent
 * processes, and checks which links get closed and what the sessions report afterwards. Time is
 * simulated: each link was last heard of at one fixed instant, and a pass is told how long ago
 * that was. The fixture builds the hub with observers that record outcomes and views, links
 * sessions through linked_session, and shuts down the links at the end. A test therefore shapes
 * its sessions first, then runs a pass, then reads the state, the agent's log and the recorded
 * events.
 */
#include "sessions/agent_watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"
#include "brelk/tov_sessions/acp_subagents.hpp"
#include "hub_fakes.hpp"

namespace brelk::host::testing {
namespace {

namespace fs = std::filesystem;
namespace fake_agent = test_support::fake_agent;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The instant of the agent's last sign of life in every test.
const Clock::time_point kLastSign = Clock::time_point{} + std::chrono::hours(1000);

// What the sessions' environment hears.
struct Heard {
    // Guards both lists, since the observers can run on the I/O thread while a test reads them on
    // its own.
    std::mutex mutex;
    std::vector<brelk::sessions::runtime::RoundOutcome> outcomes;
    std::vector<tov::SessionView> views;
};

// Members are destroyed in reverse order, so the links and the hub go before the I/O thread they
// run on and before the temporary folder that holds their files.
class AgentWatchdog : public ::testing::Test {
  protected:
    AgentWatchdog() {
        fs::create_directories(tmp_ / "sessions");
        auto environment = std::make_shared<brelk::sessions::runtime::SessionEnvironment>();
        // The observers hold their own reference to the record, so it stays valid for as long as
        // the environment can call them, independent of the fixture.
        environment->round_observer =
            [heard = heard_](const brelk::sessions::runtime::RoundOutcome& outcome) {
                const std::lock_guard lock(heard->mutex);
                heard->outcomes.push_back(outcome);
            };
        environment->view_observer = [heard = heard_](tov::SessionView view) {
            const std::lock_guard lock(heard->mutex);
            heard->views.push_back(std::move(view));
        };
        // Sets the limit for the agent's answer to session/close to five seconds.
        environment->agent_launch.start_limits.session_close = 5s;
        hub_ = sessions::start(fakes_.services());
        static_cast<void>(hub_->install_runtime_factory(
            std::make_shared<FakeFactory>(tmp_ / "sessions", environment)));
    }

    ~AgentWatchdog() override {
        // Runs while the I/O thread is still alive, as the shutdown is a coroutine on it. Links
        // that a pass has already closed are shut down again here, so shutdown has to accept
        // repeated calls.
        for (const auto& link : links_) io_.run(link->shutdown());
    }

    // A session with a live link to the fake agent, last heard of at kLastSign.
    std::shared_ptr<FakeSession> linked_session(
        const std::function<void(brelk::sessions::runtime::Session&)>& shape = {}) {
        // Fresh ids give each session and each agent folder its own path, so several linked
        // sessions in one test do not share scripts or logs.
        tov::SessionView view = session_view(tov::local::new_id(), "/p");
        view.agent_id = tov::local::new_id();
        fs::create_directories(tmp_ / "sessions" / view.id);
        auto session = add_session(*hub_, view);
        const fs::path agent_dir = tmp_ / ("agent-" + view.id);
        fs::create_directories(agent_dir);
        // Logs are stored in the order of the calls, so agent_log(0) belongs to the first session
        // a test links.
        agent_logs_.push_back(agent_dir / "log.jsonl");
        // The script makes the agent answer session/close with an empty object, so a close can
        // complete in the regular way. The log path tells it where to record what it receives.
        const auto environment = fake_agent::environment(
            agent_dir / "script.json",
            {{"log", agent_logs_.back().string()},
             {"methods", {{"session/close", {{"result", nlohmann::json::object()}}}}}});
        brelk::sessions::AgentLaunch launch;
        launch.program = BRELK_FAKE_AGENT;
        auto link = brelk::sessions::acp::spawn_agent(io_.executor(), launch, agent_dir.string(),
                                                      brelk::sessions::AgentOptions::defaults(), {},
                                                      environment);
        EXPECT_TRUE(link) << link.error().message;
        links_.push_back(*link);
        // The lock is held until the function returns, so shape must edit the session it is given
        // and not lock the state again. It runs after the defaults are set and can undo them, for
        // example by resetting last_agent_message.
        const auto locked = session->state().lock();
        locked->connection = *link;
        locked->last_agent_message = kLastSign;
        if (shape) shape(*locked);
        return session;
    }

    // The clock is frozen at kLastSign plus the given span, so pass_at(120s) tests exactly two
    // quiet minutes without waiting. The call returns once the pass has finished, including any
    // close it waits for.
    void pass_at(Clock::duration since_last_sign, std::uint64_t count = 1) {
        sessions::AgentWatchdogSettings settings;
        settings.clock = [since_last_sign] { return kLastSign + since_last_sign; };
        io_.run(sessions::watchdog_pass(*hub_, settings, count));
    }

    // Tells whether the session still holds a connection, not whether that connection is open.
    static bool linked(const std::shared_ptr<FakeSession>& session) {
        return !!session->state().lock()->connection;
    }

    // The agent's log: a closed agent saw the end of its input before it exited,
    // and the close waited for that exit.
    fake_agent::Log agent_log(std::size_t index) const {
        return fake_agent::read_log(agent_logs_[index]);
    }

    // The method name is searched with its quotes, so only the complete JSON string counts as a
    // request to close.
    static bool asked_to_close(const fake_agent::Log& log) {
        for (const auto& line : log.lines) {
            if (line.find("\"session/close\"") != std::string::npos) return true;
        }
        return false;
    }

    test_support::TempDir tmp_{"brelk-watchdog"};
    test_support::IoThread io_;
    FakeServices fakes_;
    std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
    std::shared_ptr<sessions::SessionHub> hub_;
    std::vector<std::shared_ptr<brelk::sessions::acp::Connection>> links_;
    std::vector<fs::path> agent_logs_;
};

// The limit is inclusive: 119 seconds keep the link, 120 close it. Closing an idle agent is
// routine, so the session stays idle and gets no error, and the agent is asked to close before its
// input ends.
TEST_F(AgentWatchdog, AnIdleAgentIsClosedAfterTwoQuietMinutes) {
    const auto session = linked_session();
    pass_at(119s);
    EXPECT_TRUE(linked(session));

    pass_at(120s);
    EXPECT_FALSE(linked(session));
    const auto log = agent_log(0);
    EXPECT_TRUE(log.eof);
    EXPECT_TRUE(asked_to_close(log));
    const auto view = session->view();
    EXPECT_EQ(view.state, "idle");
    EXPECT_FALSE(view.error);
}

// Each of the four sessions has one reason to stay: a background task, a pending entry, a held
// command lock, or no known last sign of life. One hour is far beyond the two minutes, so only
// these reasons can keep the links.
TEST_F(AgentWatchdog, IdleAgentsThatStillWorkOrAreHeldStay) {
    const auto background = linked_session(
        [](brelk::sessions::runtime::Session& s) { s.view.background_tasks.emplace_back(); });
    const auto queued =
        linked_session([](brelk::sessions::runtime::Session& s) { s.view.pending.emplace_back(); });
    const auto held = linked_session();
    // The permit has to live until the pass is over; releasing it earlier would make this an
    // ordinary idle session.
    const auto permit = held->commands_lock().try_acquire();
    ASSERT_TRUE(permit);
    const auto unknown =
        linked_session([](brelk::sessions::runtime::Session& s) { s.last_agent_message.reset(); });
    pass_at(1h);
    for (const auto& session : {background, queued, held, unknown}) EXPECT_TRUE(linked(session));
}

TEST_F(AgentWatchdog, AnUnusedSubagentLinkIsDroppedAfterTwoMinutes) {
    const auto session = linked_session();
    // The local copy keeps the connection object alive, so the test can still ask whether it is
    // closed after the slot has let go of it.
    const auto link = session->state().lock()->connection;
    session->state().lock()->connection.reset();  // the link now belongs to the slot only
    {
        // The slot's lock is released at the end of this block, before the pass needs the slot.
        // The entry carries its own time of last use, kLastSign, as the session no longer has the
        // link.
        auto held = hub_->subagent_links().try_lock();
        ASSERT_TRUE(held);
        held->entry() = brelk::sessions::acp::SubagentLinkSlot::Entry{"/p", link, kLastSign};
    }
    pass_at(119s);
    EXPECT_FALSE(link->is_closed());

    pass_at(120s);
    EXPECT_TRUE(link->is_closed());
    EXPECT_TRUE(agent_log(0).eof);
    // Getting the lock again shows that the pass has released it, and the empty entry shows that
    // the closed link is not kept for reuse.
    auto held = hub_->subagent_links().try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->entry());
}

// A running agent gets 30 minutes instead of two, again inclusive: 29 minutes change nothing, 30
// end the round with an error.
TEST_F(AgentWatchdog, ARunningAgentQuietForThirtyMinutesFails) {
    const auto session = linked_session([](brelk::sessions::runtime::Session& s) {
        s.view.state = "running";
        // Marks a round whose prompt is unanswered and whose outcome is still owed, so the pass
        // has an outcome to report to the round observer.
        s.prompt_in_flight = true;
        s.round_outcome_pending = true;
    });
    pass_at(29min);
    EXPECT_TRUE(linked(session));
    EXPECT_FALSE(session->view().error);

    pass_at(30min);
    EXPECT_FALSE(linked(session));
    const std::string stalled = tov::tov_text::text("AgentStalled");
    const auto view = session->view();
    EXPECT_EQ(view.error, stalled);
    ASSERT_TRUE(view.finished);
    EXPECT_EQ(view.finished->reason, "error");
    EXPECT_EQ(view.finished->session, view.id);
    EXPECT_EQ(view.finished->project, "/p");
    const auto locked = session->state().lock();
    // next_index is one past the newest row, so with a next index of 1 the last row is 0. The
    // finished mark must point to this same row, which is the "end" row written for the failure.
    const std::int32_t last = locked->feed->next_index() - 1;
    EXPECT_EQ(view.finished->row, last);
    const auto rows = locked->feed->read_rows(last, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "end");
    EXPECT_EQ(rows[0].status, "error");
    EXPECT_TRUE(agent_log(0).eof);

    // The outcome must be reported exactly once. Several views may be published on the way, so
    // only the last one has to carry the error.
    const std::lock_guard lock(heard_->mutex);
    ASSERT_EQ(heard_->outcomes.size(), 1u);
    EXPECT_EQ(heard_->outcomes[0].status, "failed");
    EXPECT_EQ(heard_->outcomes[0].message, stalled);
    EXPECT_EQ(heard_->outcomes[0].session_id, view.id);
    ASSERT_FALSE(heard_->views.empty());
    EXPECT_EQ(heard_->views.back().error, stalled);
}

// A day is 48 times the stall limit, yet an open question, a background task or a held command
// lock each keep a running session from failing.
TEST_F(AgentWatchdog, WaitingForTheUserOrBackgroundWorkIsNeverAStall) {
    const auto asking = linked_session([](brelk::sessions::runtime::Session& s) {
        s.view.state = "running";
        s.view.question.emplace();
    });
    const auto background = linked_session([](brelk::sessions::runtime::Session& s) {
        s.view.state = "running";
        s.view.background_tasks.emplace_back();
    });
    const auto held =
        linked_session([](brelk::sessions::runtime::Session& s) { s.view.state = "running"; });
    // The pass must skip a session whose command lock is taken. If it waited for the lock instead,
    // pass_at would not return while this permit is held.
    const auto permit = held->commands_lock().try_acquire();
    ASSERT_TRUE(permit);
    pass_at(24h);
    for (const auto& session : {asking, background, held}) {
        EXPECT_TRUE(linked(session));
        EXPECT_FALSE(session->view().error);
    }
}

TEST_F(AgentWatchdog, SessionsWithoutAnAgentAndAStoppingHubAreLeftAlone) {
    const auto running =
        linked_session([](brelk::sessions::runtime::Session& s) { s.view.state = "running"; });
    const auto idle = linked_session();
    tov::SessionView view = session_view(tov::local::new_id(), "/p");
    view.state = "running";
    const auto unlinked = add_session(*hub_, view);
    unlinked->state().lock()->last_agent_message = kLastSign;

    // The stop is requested before the pass, and from then on even agents past their limits keep
    // their links and states. The session without a connection stays "running" with no error as
    // well.
    ASSERT_TRUE(hub_->request_stop(false));
    pass_at(24h, 4);
    EXPECT_TRUE(linked(running));
    EXPECT_TRUE(linked(idle));
    EXPECT_FALSE(running->view().error);
    EXPECT_EQ(unlinked->view().state, "running");
    EXPECT_FALSE(unlinked->view().error);
}

// The clock stands ten minutes after the last sign, past the idle limit, so the first pass has a
// link to close.
TEST_F(AgentWatchdog, TheLoopEndsWithTheStopSignal) {
    const auto session = linked_session();
    base::HostStopSignal stop;
    sessions::AgentWatchdogSettings settings;
    settings.clock = [] { return kLastSign + 10min; };
    // With an hour between passes, the loop is waiting when the stop fires. It can end within the
    // 20 seconds allowed below only if the signal interrupts that wait.
    settings.interval = 1h;
    std::promise<void> ended;
    // The completion handler fulfils the promise whether the loop returns or throws, so the test
    // learns only that it has ended.
    boost::asio::co_spawn(io_.executor(), sessions::agent_watchdog(hub_, stop, settings),
                          [&ended](std::exception_ptr) { ended.set_value(); });
    // The first pass runs at once and closes the idle agent.
    io_.run(links_[0]->closed_signal().wait());
    stop.fire();
    EXPECT_EQ(ended.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(linked(session));
    EXPECT_TRUE(agent_log(0).eof);
}

}  // namespace
}  // namespace brelk::host::testing
