#pragma once

// The session hub: the host's central state. It keeps the catalogue of every agent
// session of every project, the revision whose changes wake every event stream,
// the admission of commands while the host runs and the decision to stop.
//
//     auto hub = sessions::start(services, verbs);
//     if (auto admitted = hub->begin_request(); !admitted) return refuse(admitted.error());
//     auto outcome = co_await verbs::dispatch_command(*hub, command);
//     hub->end_request();
//
// State under the hub lock (one std::mutex, never held across a suspension):
// the catalogue, the focus maps, the purge set, the revisions, the count of
// admitted commands and the stopping flag. Lock order: the hub lock, then a
// session's state lock, the flow hub's lock, the peer registry's lock or the hooks
// service's lock; never the reverse. The revision channel is written only with the
// hub lock held, so listeners see revisions in hub-lock order.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/common/watch.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "brelk/tov_host/base/host_hooks.hpp"
#include "brelk/tov_host/git/commit_drafts.hpp"
#include "brelk/tov_host/links/hub_services.hpp"
#include "brelk/tov_host/links/session_runtime.hpp"
#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_host/sessions/project_view.hpp"
#include "brelk/tov_host/stores/peer_notices.hpp"
#include "brelk/tov_sessions/acp_subagents.hpp"

namespace brelk::host::sessions {

// The flow a desktop client shows.
struct FlowFocus {
    std::string project;
    std::string flow_path;
};

// The hub state; reachable only under the hub lock (SessionHub::with_state).
struct HubState {
    std::map<std::string, links::SessionHandle, std::less<>>
        sessions;                                              // by session id; order means nothing
    std::map<std::string, std::string, std::less<>> focus;     // desktop client -> session id
    std::map<std::string, FlowFocus, std::less<>> flow_focus;  // desktop client -> flow
    std::set<std::string, std::less<>> purge;                  // agent sessions to purge at start
    std::uint64_t revision = 0;
    std::uint64_t usage_revision = 0;
    std::uint64_t active_commands = 0;
    bool stopping = false;
};

inline constexpr const char* kCatalogClosedMessage = "catalog closed";

class SessionHub final : public base::HubHooks, public std::enable_shared_from_this<SessionHub> {
  public:
    SessionHub(links::HubServices services, links::VerbTable verbs);
    SessionHub(const SessionHub&) = delete;
    SessionHub& operator=(const SessionHub&) = delete;

    const links::HubServices& services() const { return services_; }
    const links::VerbTable& verbs() const { return verbs_; }

    // Runs `use(state)` under the hub lock. `use` must not suspend or take the hub lock.
    template <class Use>
    decltype(auto) with_state(Use&& use) {
        const std::lock_guard lock(mutex_);
        return use(state_);
    }

    // Admits one command: the text of "TheHostIsStopping" while stopping (nothing
    // counted then), else one more command in flight.
    Status begin_request();
    // Ends one admitted command (never below 0); the last one to end while the hub
    // is stopping sets the idle signal.
    void end_request();
    // Raises the revision by one and wakes every listener.
    void publish_change();
    // The same for a caller that holds the hub lock (the state proves it).
    void bump_revision_locked(HubState& state);

    // Marks the hub stopping, unless `only_idle` and work is in progress: a command
    // in flight, an active flow run, routine runs, or a session that is not idle,
    // has pending messages or an open question. True when the stop was accepted.
    bool request_stop(bool only_idle) override;

    // Makes and registers the runtime of one session (its last activity set to now
    // when it has none); an entry with the same id is replaced. Fails only before a
    // runtime factory is installed.
    Result<links::SessionHandle> spawn_session_runtime(tov::SessionView view);
    // Installs the session environment, once; a second call fails.
    Status install_runtime_factory(std::shared_ptr<links::SessionRuntimeFactory> factory);

    // Removes every trace of a session (catalogue, peer notices, hook runs, focus)
    // and publishes a revision, also for an unknown id.
    void forget_session(std::string_view id);

    void notify_observer(std::string_view subject, std::string_view message) const;

    // The project snapshot for a reply.
    tov::ProjectView project_view(const std::string& project);

    // Ends one session at host exit: its "shutdown" command, waited for.
    boost::asio::awaitable<void> shutdown_session(links::SessionHandle handle);

    // Signals: the revision channel (the latest revision), the stop signal (set
    // when a stop is accepted) and the idle signal (set when the hub is stopping
    // and the last command has ended).
    common::Watch<std::uint64_t>& revisions() { return revisions_; }
    common::Watch<bool>& stop_signal() { return stop_signal_; }
    common::Watch<bool>& idle_signal() { return idle_signal_; }

    stores::PeerNoticeQueues& peers() { return peers_; }
    git::CommitDraftTable& commit_drafts() { return commit_drafts_; }

    // The catalogue lock: at most one catalogue link at a time. Fails with
    // "catalog closed" once closed.
    boost::asio::awaitable<Result<common::GatePermit>> lock_catalog(
        common::CancellationToken token = {});
    void close_catalog();

    // The link kept between subagent listings, behind its own lock.
    brelk::sessions::acp::SubagentLinkSlot& subagent_links() { return subagent_links_; }

    // Host-frame hooks (retention_sweep runs the services' sweep_retention over their stores).
    void retention_sweep(std::chrono::system_clock::time_point now) override;
    void set_agent_version(std::string version) override;
    std::string agent_version() const override;
    // The host program's own version, shown in every project snapshot.
    void set_host_version(std::string version);
    // Where the snapshots' diagnostics come from; without one they are empty.
    void set_diagnostics_source(std::function<std::vector<tov::HostDiagnosticEvent>()> source);
    // The host version and the diagnostics of now (empty without a source).
    std::string host_version() const;
    std::vector<tov::HostDiagnosticEvent> diagnostics() const;
    // The services the snapshots read beside the hub, installed at start.
    void set_view_sources(ProjectViewSources sources);
    ProjectViewSources view_sources() const;

    bool stopping() const;
    std::uint64_t revision() const;
    std::uint64_t active_commands() const;

  private:
    bool busy_locked(const HubState& state) const;

    const links::HubServices services_;
    const links::VerbTable verbs_;

    mutable std::mutex mutex_;
    HubState state_;

    common::Watch<std::uint64_t> revisions_{0};
    common::Watch<bool> stop_signal_{false};
    common::Watch<bool> idle_signal_{false};
    stores::PeerNoticeQueues peers_;
    git::CommitDraftTable commit_drafts_;
    common::Gate catalog_;

    brelk::sessions::acp::SubagentLinkSlot subagent_links_;

    mutable std::mutex setup_mutex_;
    std::shared_ptr<links::SessionRuntimeFactory> runtimes_;
    std::string agent_version_;
    std::string host_version_;
    std::function<std::vector<tov::HostDiagnosticEvent>()> diagnostics_source_;
    ProjectViewSources view_sources_;
};

// Builds the hub with an empty catalogue.
std::shared_ptr<SessionHub> start(links::HubServices services, links::VerbTable verbs = {});

// The project snapshot, one source at a time: the hub's revisions, the project's
// sessions that are not archived; over every project the flow runs' and sessions'
// attention items (permissions and paused runs first), the running and asking
// counts and the busy sessions' and active runs' "<project> / <name>"; the
// project's flow runs, routines, hooks, trust, Git summary, commit drafts and
// terminals; the providers unless `known_providers` is their current revision.
tov::ProjectView build_project_view(SessionHub& hub, const std::string& project,
                                    std::optional<std::int64_t> known_providers = std::nullopt);

// Ends every catalogue session concurrently and waits for all of them.
boost::asio::awaitable<void> shutdown_sessions(SessionHub& hub);

}  // namespace brelk::host::sessions
