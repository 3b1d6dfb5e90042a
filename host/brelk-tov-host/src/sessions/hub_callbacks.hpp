#pragma once

// The callbacks through which session runtimes, routines, hooks, flows, usage and
// trust reach the session hub. Each holds only a weak reference to the hub: once the
// hub is gone a callback does nothing (and one with a result gives its empty value).
//
//     HubCallbackLinks links{.hub = hub, .store = store, .trust = trust, ...};
//     environment.completed_round_observer = [links](const CompletedRound& round) {
//         sessions::on_round_finished(links, round);
//     };
//
// Every callback takes the hub lock only to copy what it needs, never holds it while
// a session's state lock is taken, and starts its longer work (attribution, scratch
// clean-up, Git inspection) as tasks of their own.

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/blocking.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"
#include "sessions/session_callbacks.hpp"

namespace brelk::git {
class GitService;
}

namespace brelk::host::sessions {

// What the callbacks reach besides the hub.
struct HubCallbackLinks {
    std::weak_ptr<SessionHub> hub;
    std::shared_ptr<sessions::SessionStore> store;
    std::shared_ptr<stores::TrustStore> trust;
    std::shared_ptr<stores::AutomationDb> automation_db;       // routines and hooks; may be empty
    std::shared_ptr<brelk::git::GitService> git;               // commit attribution; may be empty
    std::optional<std::filesystem::path> agent_sessions_root;  // the agents' scratch areas
    boost::asio::any_io_executor executor;                     // runs the tasks the callbacks start
    common::BlockingPool* blocking = nullptr;  // their blocking parts; outlives the hub
};

// "routine" for a routine session's round, else "session".
std::string attribution_source_kind(const tov::SessionView& view);

// After each round of a session: attributes its commits (then refreshes the
// project's Git inspection), cleans its agent's scratch area when no background
// task runs, and starts the next hook step, or, without one, fires the routines
// triggered by finished rounds. A step whose hook was deleted ends the hook run with
// "Hook not found." and fires no routine.
void on_round_finished(const HubCallbackLinks& links,
                       const brelk::sessions::runtime::CompletedRound& round);

// A new routine session of the project with the title; its id, or empty once the
// hub is gone.
std::string create_routine_session(const HubCallbackLinks& links, const std::string& project,
                                   const std::string& title);
// True only for an existing routine session of the project that is neither archived
// nor on its way there and whose agent history is on disk.
bool routine_session_usable(const HubCallbackLinks& links, std::string_view project,
                            std::string_view id);
// Retitles the project's routine session when its title differs, and saves it.
void rename_routine_session(const HubCallbackLinks& links, std::string_view project,
                            std::string_view id, const std::string& title);
// The routine that owned the session is gone: the session becomes a regular one;
// one never used is deleted when its command lock is free and nothing runs.
void release_routine_session(const HubCallbackLinks& links, std::string_view project,
                             std::string_view id);

// The usage store changed: one more usage revision, and a new hub revision.
void usage_changed(const std::weak_ptr<SessionHub>& hub);
// A flow run finished, failed or paused: the outcome notices of the flows that a
// desktop client shows are cleared, except paused ones.
void flow_run_outcome(const std::weak_ptr<SessionHub>& hub);

// Saves a session's record through the session store (which publishes the change).
SaveSession save_through(const HubCallbackLinks& links);

// False for "permission" and "flow_paused", true for every other attention reason.
bool is_flow_or_permission_kind(std::string_view reason);
// Stable order: permission questions and paused flows before everything else.
void sort_attention(std::vector<tov::Attention>& items);

// Refreshes the project's Git inspection in a task of its own, unless the hub is
// gone or stopping.
void git_inspect_task(const HubCallbackLinks& links, std::string project);

}  // namespace brelk::host::sessions
