#pragma once

// The host's own background tasks: the interrupt task (Ctrl-C or SIGTERM becomes an
// orderly stop), the hourly maintenance loop and the agent version probe.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>

#include "brelk/common/blocking.hpp"
#include "brelk/tov_host/base/host_hooks.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"

namespace brelk::host::frame {

// Waits for SIGINT or SIGTERM (at once when they cannot be watched), asks the hub
// to stop and fires the stop signal. Ends early when the stop fires otherwise.
boost::asio::awaitable<void> wait_ctrl_c(std::shared_ptr<base::HubHooks> hub,
                                         base::HostStopSignal stop);

// Runs the hub's retention sweep on a blocking thread right away and then once per
// period (missed periods are skipped, not made up) until the stop. A sweep in
// progress is finished first; a failing sweep does not end the loop.
boost::asio::awaitable<void> maintenance_loop(
    std::shared_ptr<base::HubHooks> hub, base::HostStopSignal stop, common::BlockingPool& blocking,
    std::chrono::steady_clock::duration period = std::chrono::hours(1));

// Runs `agent --version` with the environment every agent child gets (the agent
// data folder, BRELK_TOV_AGENT_TOKEN, the tool folder first on PATH; standard input
// empty) and stores its trimmed output as the hub's agent version when
// it exits with 0. Gives up after `limit` or at the stop; the program is then
// killed and reaped. Never reports an error.
boost::asio::awaitable<void> probe_agent_version(
    brelk::sessions::AgentLaunch launch, std::shared_ptr<base::HubHooks> hub,
    base::HostStopSignal stop, common::BlockingPool& blocking,
    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace brelk::host::frame
