/*
 * Looks over the hub's agent sessions at intervals, closes agents that have been idle too long and
 * fails turns whose agent has gone silent. A pass first picks candidates under the hub's lock,
 * then handles them one by one, taking each session's command lock and testing its state again
 * before acting. Closing happens with no state lock held, and the new view is published after the
 * lock is released. On some passes it also trims the memory of the feed databases on the hub's
 * pool.
 */
#include "sessions/agent_watchdog.hpp"

#include <optional>
#include <string>
#include <vector>

#include "brelk/common/select.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_sessions/runtime_agent.hpp"
#include "brelk/tov_sessions/runtime_turns.hpp"
#include "sessions/hub_blocking.hpp"

namespace brelk::host::sessions {

namespace asio = boost::asio;
namespace runtime = brelk::sessions::runtime;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

TimePoint now_of(const AgentWatchdogSettings& settings) {
    return settings.clock ? settings.clock() : std::chrono::steady_clock::now();
}

// A session without an agent message yet isn't quiet, however long it has existed.
bool quiet_since(const runtime::Session& session, TimePoint now,
                 std::chrono::steady_clock::duration limit) {
    return session.last_agent_message && now - *session.last_agent_message >= limit;
}

bool turn_running(const runtime::Session& session) {
    return session.view.state == tov::session_state::running || session.prompt_in_flight;
}

// The catalogue sessions that `pick` selects under their state lock; nothing while
// the hub stops.
template <class Pick>
std::vector<links::SessionHandle> sessions_where(SessionHub& hub, Pick pick) {
    // The hub's lock is held while each session's lock is taken, so code that holds a session's
    // lock must not ask for the hub state, or the two could block each other.
    return hub.with_state([&pick](const HubState& state) {
        std::vector<links::SessionHandle> out;
        if (state.stopping) return out;
        for (const auto& [id, session] : state.sessions) {
            if (pick(*session->state().lock())) out.push_back(session);
        }
        return out;
    });
}

asio::awaitable<void> close_idle_agent(links::SessionHandle session, TimePoint now,
                                       const AgentWatchdogSettings& settings) {
    // A session in the middle of a command is left for a later pass. The permit is held until the
    // close is done, so no command can start in between.
    const auto permit = session->try_lock_commands();
    if (!permit) co_return;
    {
        // Tested again because closing earlier sessions takes time, in which this one may have
        // become busy. The block ends the state lock before the close suspends.
        const auto locked = session->state().lock();
        if (locked->deleted || !locked->connection || locked->is_busy() ||
            !locked->view.background_tasks.empty() ||
            !quiet_since(*locked, now, settings.idle_limit)) {
            co_return;
        }
    }
    const runtime::SessionHandle state = session->state();
    co_await runtime::close_agent_session(state);
}

asio::awaitable<void> fail_stalled_agent(SessionHub& hub, links::SessionHandle session,
                                         TimePoint now, const AgentWatchdogSettings& settings) {
    const auto permit = session->try_lock_commands();
    if (!permit) co_return;
    const std::string text = tov::tov_text::text("AgentStalled");
    std::optional<runtime::RoundOutcome> outcome;
    {
        // An open question or a background task explains the silence, so such a turn doesn't count
        // as stalled.
        const auto locked = session->state().lock();
        if (locked->deleted || !locked->connection || !turn_running(*locked) ||
            locked->view.question || !locked->view.background_tasks.empty() ||
            !quiet_since(*locked, now, settings.stall_limit)) {
            co_return;
        }
        // Taken under the same lock as the checks and before the close, so it belongs to the turn
        // that was just judged.
        outcome = locked->take_round_outcome("failed", text);
    }
    const runtime::SessionHandle state = session->state();
    co_await runtime::close_agent_session(state);

    tov::SessionView view;
    bool muted = false;
    {
        const auto locked = state.lock();
        // Set after the close, under a new lock, since the close runs without one.
        static_cast<void>(runtime::set_session_error(*locked, text, false));
        tov::Attention finished;
        finished.project = locked->view.project;
        finished.session = locked->view.id;
        finished.reason = "error";
        // Points at the newest feed row: with 12 as the next index it is 11. Without a feed it is
        // -1.
        finished.row = locked->feed ? locked->feed->next_index() - 1 : -1;
        locked->view.finished = std::move(finished);
        // View and mute flag are copied together, so what is published matches one state although
        // the lock is gone by then.
        view = locked->view;
        muted = locked->publishing_muted;
    }
    runtime::publish_view(state.environment(), std::move(view), muted);
    // The observer is told only when a round outcome was taken, and not while the hub stops.
    if (outcome && !hub.stopping() && state.environment().round_observer)
        state.environment().round_observer(*outcome);
}

// Gives back the page cache of the feed databases of sessions with an agent.
void shrink_feed_memory(const std::vector<links::SessionHandle>& sessions) {
    for (const links::SessionHandle& session : sessions) {
        const auto locked = session->state().lock();
        if (locked->connection && locked->feed) locked->feed->shrink_memory();
    }
}

}  // namespace

asio::awaitable<void> watchdog_pass(SessionHub& hub, const AgentWatchdogSettings& settings,
                                    std::uint64_t count) {
    // One time serves the whole pass. A message that arrives later gives a negative span, which is
    // below the limit, so that session is spared.
    const TimePoint now = now_of(settings);
    // A stopping hub closes its agents itself: the pass only counts.
    if (!hub.stopping()) {
        const auto linked =
            sessions_where(hub, [](const runtime::Session& s) { return !!s.connection; });
        for (const links::SessionHandle& session : linked) {
            if (hub.stopping()) break;
            co_await close_idle_agent(session, now, settings);
        }
        co_await hub.subagent_links().drop_idle(now, settings.idle_limit);
        // Picked anew after the idle agents are closed, so sessions that lost their connection
        // meanwhile aren't in the list.
        const auto running = sessions_where(
            hub, [](const runtime::Session& s) { return s.connection && turn_running(s); });
        for (const links::SessionHandle& session : running) {
            if (hub.stopping()) break;
            co_await fail_stalled_agent(hub, session, now, settings);
        }
    }

    // A period of 0 turns trimming off and must be tested first, as it would divide by zero. With
    // a period of 10, passes 10, 20 and so on trim.
    if (settings.feed_memory_period != 0 && count % settings.feed_memory_period == 0) {
        // Copying the handles frees the hub's lock before the slower database work starts.
        const std::vector<links::SessionHandle> sessions =
            hub.with_state([](const HubState& state) {
                std::vector<links::SessionHandle> out;
                for (const auto& [id, session] : state.sessions) out.push_back(session);
                return out;
            });
        // The list can be borrowed because this coroutine waits for the job to finish.
        auto job = [&sessions] { shrink_feed_memory(sessions); };
        co_await run_on_hub_pool(hub, std::move(job));
    }
}

asio::awaitable<void> agent_watchdog(std::shared_ptr<SessionHub> hub, base::HostStopSignal stop,
                                     AgentWatchdogSettings settings) {
    // Counts from 1, so a period above 1 doesn't trim on the first pass. The interval runs from
    // the end of one pass to the start of the next, and the stop signal cuts it short.
    for (std::uint64_t count = 1; !stop.fired(); ++count) {
        co_await watchdog_pass(*hub, settings, count);
        if (!co_await common::sleep_for(settings.interval, stop.token())) co_return;
    }
}

}  // namespace brelk::host::sessions
