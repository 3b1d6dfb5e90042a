#pragma once

// The process entry of brelk-tov-host and the frame of one host run.
//
// frame::main reads the command line, finds and prepares the data folder, opens the
// host log and runs the host on the asynchronous runtime: run_locked takes
// host.lock and starts the process-group watchdog, run_host publishes host.json,
// serves the local API until the stop and shuts down in order.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "brelk/common/blocking.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_host/base/command_line.hpp"
#include "brelk/tov_host/base/host_log.hpp"
#include "brelk/tov_host/base/layout.hpp"
#include "brelk/tov_host/ipc/host_context.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/peer_db.hpp"
#include "brelk/tov_host/stores/usage_db.hpp"

namespace brelk::host::frame {

// The runtime's parts that a run borrows.
struct Runtime {
    common::BlockingPool* blocking = nullptr;
};

// The host's databases, opened at start in this order.
struct HostDatabases {
    std::shared_ptr<stores::AutomationDb> automation;
    std::shared_ptr<stores::UsageDb> usage;
    std::shared_ptr<stores::BoardDb> board;
    std::shared_ptr<stores::PeerDb> peers;
};

// Opens every database (creating, migrating, and once quarantining a damaged file);
// the first failure ends the start. Blocks.
Result<HostDatabases> open_databases(const std::filesystem::path& data, base::HostLog& log);

// One host run under the single-instance lock; the error text when it failed (then
// already logged as a start-up failure and printed on standard error).
boost::asio::awaitable<Status> run_locked(base::HostOptions options, base::HostDataLayout layout,
                                          std::shared_ptr<base::HostLog> log, Runtime runtime);

// Start-up, serving until the stop, and shutdown.
boost::asio::awaitable<Status> run_host(base::HostOptions options, base::HostDataLayout layout,
                                        std::shared_ptr<base::HostLog> log, Runtime runtime);

// A run of the host, loaded by the program once its command line asks for one (the program
// answers the version, the help and argument errors and runs the watchdog itself); returns
// the exit code.
int main(int argc, const char* const* argv);

}  // namespace brelk::host::frame
