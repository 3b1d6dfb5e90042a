#pragma once

// The services that the session hub links to, as it sees them. Each is built by its
// own part of the host and handed to the hub at start; a link left empty is a
// service that this host does not run (nothing to ask, nothing to tell).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/blocking.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_host/flows.hpp"
#include "brelk/tov_sessions/acp_subagents.hpp"

namespace brelk::host {

struct MaintenanceStores;

// The routine service.
class AutomationLink {
  public:
    virtual ~AutomationLink() = default;
    // Routine runs in progress.
    virtual std::size_t running_trigger_runs() const = 0;
    // Stops timers, watchers and pending dispatches, once.
    virtual void shutdown() = 0;
};

// One hook run of a session, shown as its subagent.
struct HookRunInfo {
    std::string id;
    std::string title;
    bool running = false;
};

// The post-round hooks service.
class HooksLink {
  public:
    virtual ~HooksLink() = default;
    // Drops the session's hook-run state.
    virtual void forget_session(std::string_view session_id) = 0;
    // The hook runs kept for the session.
    virtual std::vector<HookRunInfo> hook_runs(std::string_view session_id) const = 0;
};

// The session store's checks.
class SessionStoreLink {
  public:
    virtual ~SessionStoreLink() = default;
    // True when the agent's own history of the session has vanished.
    virtual bool agent_history_missing(const tov::SessionView& view) const = 0;
};

// The Git service. Both calls block; the hub runs them on the blocking pool.
class GitLink {
  public:
    virtual ~GitLink() = default;
    // The commit of HEAD in an absolute folder, or nothing.
    virtual std::optional<std::string> rev_parse_head(const std::string& folder) = 0;
    // Refreshes the project's Git inspection for its sessions.
    virtual void inspect_project(const std::string& project, const std::vector<tov::SessionView>& sessions) = 0;
};

// Catalogue links: short-lived agent children that the hub opens, under its
// catalogue lock, for the agent program's own session store (listings, archive,
// restore, delete).
struct CatalogLinks {
    sessions::acp::LinkOpener open;        // empty: no agent program to ask
    std::filesystem::path agent_data_dir;  // the host's own agent data folder
    sessions::acp::Duration archive_limit = sessions::acp::limits::kArchive;  // "session/archive", "session/restore"
};

struct HubServices {
    std::filesystem::path data_dir;
    std::shared_ptr<FlowHub> flows;
    std::shared_ptr<AutomationLink> automation;
    std::shared_ptr<HooksLink> hooks;
    std::shared_ptr<SessionStoreLink> store;
    std::shared_ptr<GitLink> git;
    common::BlockingPool* blocking = nullptr;  // outlives the hub
    CatalogLinks catalog;
    // The stores that the retention sweep and the storage verbs prune and measure,
    // and where the session verbs create, save and delete sessions.
    std::shared_ptr<const MaintenanceStores> maintenance;
    // Told of refused and failed commands: (subject, text).
    std::function<void(std::string_view, std::string_view)> observer;
};

}  // namespace brelk::host
