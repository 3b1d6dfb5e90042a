#pragma once

// The host's stores and services, opened in a fixed order between the first write
// of host.json and the start of the pipe server, and closed in another fixed order
// after the pipe server and the background tasks have ended.
//
//     auto services = co_await frame::open_services(layout, log, runtime, base::version_text());
//     if (!services) co_return std::unexpected(services.error());   // fatal
//     auto hub = sessions::start(...);                           // with the services
//     ...
//     co_await frame::close_services(*services, *hub, runtime);
//
// Damaged JSON files of the data folder give their defaults and the start goes on;
// the data folder and the databases end the start when they cannot be opened.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/error.hpp"
#include "brelk/tov_git/service.hpp"
#include "brelk/tov_host/base/stores.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "brelk/tov_host/frame/main.hpp"
#include "brelk/tov_host/hooks/hooks.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_host/providers/provider_key_store.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/policy_store.hpp"
#include "brelk/tov_host/stores/role_skills.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"
#include "brelk/tov_terminal/hub.hpp"

namespace brelk::host::frame {

// The stop waits at most this long for commands in progress; their children end
// with their process groups anyway.
inline constexpr std::chrono::seconds kCommandDrainLimit{30};
// Hook runs get this long to end once told to stop.
inline constexpr std::chrono::seconds kHookStopLimit{5};

// What the start opens, in its order: the start-up bundle of the session hub.
struct HostServices {
    std::filesystem::path agent_dir;  // the bundle's agent folder
    std::filesystem::path cli_dir;    // the bundle's command-line tool folder
    std::shared_ptr<providers::PortableKeyStore>
        secrets;  // the connections' keys, in the data folder
    brelk::sessions::AgentLaunch agent_launch;
    std::shared_ptr<providers::Connections> connections;
    std::shared_ptr<base::PathSet> always_allow;
    HostDatabases databases;
    std::shared_ptr<brelk::git::GitService> git;  // with git-attribution.sqlite
    std::optional<std::filesystem::path> agent_sessions_root;
    std::shared_ptr<sessions::AgentHistoryCheck> history_check;
    std::shared_ptr<stores::SkillCatalog> skills;
    std::shared_ptr<stores::PolicyStore> policies;
    std::shared_ptr<stores::TrustStore> trust;
    std::shared_ptr<sessions::SessionStore> sessions;
    std::shared_ptr<terminal::TerminalHub> terminals;
    std::shared_ptr<flows::FlowHub> flows;
    std::shared_ptr<hooks::HookService> hooks;  // started once the agent launch is complete
    std::string version;                        // the text of --version, for the snapshots
};

// Opens everything in order; the first fatal failure's error. The file and SQLite
// work runs on the blocking pool, one step after the other.
boost::asio::awaitable<Result<HostServices>> open_services(const base::HostDataLayout& layout,
                                                           std::shared_ptr<base::HostLog> log,
                                                           Runtime runtime, std::string version);

// The post-round hook service over the services' stores and agent launch.
std::shared_ptr<hooks::HookService> start_hooks(const HostServices& services,
                                                boost::asio::any_io_executor executor,
                                                Runtime runtime,
                                                const std::shared_ptr<base::HostLog>& log);

// Closes in order: waits for the commands in progress and then for the flow run lines
// still being stored (each at most kCommandDrainLimit) and disables automation.sqlite; ends the
// sessions; cancels the flow runs; ends the terminals; disables the other databases; writes pending
// session records.
boost::asio::awaitable<void> close_services(HostServices& services, sessions::SessionHub& hub,
                                            Runtime runtime);

}  // namespace brelk::host::frame
