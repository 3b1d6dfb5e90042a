#pragma once

// The start of the session hub: built once when the host starts, after the stores
// and services are open and before the local API serves.
//
//     auto hub = co_await sessions::start(std::move(context));
//     if (!hub) co_return std::unexpected(hub.error());   // the sessions folder failed
//
// In order: the usage, board and peer-message stores are enabled; the hub is made;
// the session environment and publisher are set once; every service gets the hub's
// callbacks (weak references: after the hub is gone they do nothing; the trust
// tests hold the trust store itself); the catalogue is loaded; on a first start
// every absolute project of the catalogue is trusted; allow-always is revoked where
// the project is not trusted; a pending history reset is honoured
// (history-reset.marker: flow history cleared, routine sessions made anew); the
// routine service's watchers and loop start.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_host/base/stores.hpp"
#include "brelk/tov_host/sessions/catalog_load.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/peer_db.hpp"
#include "brelk/tov_host/stores/policy_store.hpp"
#include "brelk/tov_host/stores/usage_db.hpp"
#include "sessions/hub_callbacks.hpp"

namespace brelk::terminal {
class TerminalHub;
}

namespace brelk::host::stores {
class SkillCatalog;
}

namespace brelk::host::frame {

inline constexpr const char* kHistoryResetMarker = "history-reset.marker";

// Completes the session environment with the runtime's own tasks and makes the
// factory of every session runtime.
using RuntimeFactoryBuilder = std::function<std::shared_ptr<links::SessionRuntimeFactory>(
    std::weak_ptr<sessions::SessionHub>, brelk::sessions::runtime::SessionEnvironment)>;

// What the host hands to the hub's start; links left empty are services this host
// does not run.
struct HubStartContext {
    links::HubServices
        services;  // the data folder, the flow hub, routines, hooks, Git, the blocking pool
    links::VerbTable verbs;
    std::shared_ptr<sessions::SessionStore> sessions;
    std::shared_ptr<stores::TrustStore> trust;
    std::shared_ptr<stores::PolicyStore> policies;
    std::shared_ptr<stores::SkillCatalog> skills;  // the role skills the session agents get
    std::shared_ptr<base::PathSet> always_allow;
    std::shared_ptr<providers::Connections> connections;
    std::shared_ptr<stores::AutomationDb> automation_db;
    std::shared_ptr<stores::UsageDb> usage;
    std::shared_ptr<stores::BoardDb> board;
    std::shared_ptr<stores::PeerDb> peers;
    std::shared_ptr<brelk::git::GitService> git;
    std::shared_ptr<terminal::TerminalHub> terminals;
    std::optional<std::filesystem::path> agent_sessions_root;
    common::CancellationToken stop;  // fires when the host begins to stop
    RuntimeFactoryBuilder make_runtimes;
    std::function<tov::codec::UtcTime()>
        clock;  // the catalogue's load time; the system clock when empty
};

// The hub's side of the session store: its catalogue as the live sessions that
// saving refreshes. Holds the hub weakly.
class HubLiveSessions final : public sessions::LiveSessions {
  public:
    HubLiveSessions(std::weak_ptr<sessions::SessionHub> hub,
                    std::weak_ptr<providers::Connections> connections)
        : hub_(std::move(hub)), connections_(std::move(connections)) {}

    bool refresh_live(std::string_view id, const Refresh& refresh) override;
    bool read_live(std::string_view id, const Read& read) const override;
    void add(sessions::SessionRuntime runtime) override;
    void release_feed(std::string_view id) override;
    void forget(std::string_view id) override;
    std::optional<tov::ModelChoice> default_choice() const override;

  private:
    links::SessionHandle find(std::string_view id) const;

    std::weak_ptr<sessions::SessionHub> hub_;
    std::weak_ptr<providers::Connections> connections_;
};

boost::asio::awaitable<Result<std::shared_ptr<sessions::SessionHub>>> start(
    HubStartContext context);

// The first start's trust: the distinct projects of the catalogue (in catalogue
// order) handed to the trust store's seeding.
void seed_trust(sessions::SessionHub& hub, stores::TrustStore& trust);

// Honours history-reset.marker when present: the marker is deleted, the flow runs
// and their logs are cleared, and every agent routine whose session is not usable
// gets a new routine session (its last error and outcome cleared). True when a
// marker was found.
bool apply_history_reset(const sessions::HubCallbackLinks& links,
                         const std::filesystem::path& data_dir);

}  // namespace brelk::host::frame
