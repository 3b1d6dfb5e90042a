#pragma once

// The agent watchdog: one task of the host that, every 30 seconds, closes the
// agents of idle sessions that have been quiet for two minutes, drops the kept
// subagent link when nobody used it for two minutes, fails running sessions whose
// agent has been quiet for 30 minutes ("AgentStalled") and, every fourth pass,
// gives back the cached memory of the live sessions' feed databases.
//
//     auto watchdog = common::spawn_task(executor, sessions::agent_watchdog(hub, stop));
//
// It never waits for a session's command lock: a session that is archived,
// restored, deleted or driven by its commands at that moment is left for the next
// pass. A pass that finds the hub stopping only counts itself and may shrink feed
// memory; the stop closes the agents.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "brelk/tov_host/base/host_hooks.hpp"

namespace brelk::host::sessions {
class SessionHub;
}

namespace brelk::host::sessions {

struct AgentWatchdogSettings {
    std::chrono::steady_clock::duration interval = std::chrono::seconds(30);
    // Quiet this long, an idle session's agent is closed and an unused subagent link dropped.
    std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(120);
    // Quiet this long, a running session's agent is failed as stalled.
    std::chrono::steady_clock::duration stall_limit = std::chrono::seconds(1800);
    // Every this many passes the feed databases give back their cache.
    std::uint64_t feed_memory_period = 4;
    // The time a pass runs at; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// One pass, the `count`-th (from 1).
boost::asio::awaitable<void> watchdog_pass(SessionHub& hub, const AgentWatchdogSettings& settings,
                                           std::uint64_t count);

// A pass at once and then one per interval until the stop fires.
boost::asio::awaitable<void> agent_watchdog(std::shared_ptr<SessionHub> hub,
                                            base::HostStopSignal stop,
                                            AgentWatchdogSettings settings = {});

}  // namespace brelk::host::sessions
