#pragma once

// Finding sessions in the hub's catalogue. Project folders compare as text equal
// ignoring ASCII case (no path normalization); ids and states compare exactly;
// "live" means not archived. Each candidate's view is read under its own lock.
//
// The first four lookups and every walk run with the hub lock held by the caller,
// who passes the state; a walk yields one match per step:
//
//     hub.with_state([&](HubState& state) {
//         auto cursor = sessions::walk(state);
//         while (auto session = sessions::next_other_project_session(cursor, project, author))
//             handles.push_back(*session);
//     });
//     // ... then talk to the sessions with the hub lock released.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"

namespace brelk::host::sessions {

// A position in the catalogue.
struct CatalogueCursor {
    std::map<std::string, links::SessionHandle, std::less<>>::const_iterator position;
    std::map<std::string, links::SessionHandle, std::less<>>::const_iterator end;
};
CatalogueCursor walk(const HubState& state);

// Session `id` of the project (archived ones too); nothing for an absent id or an
// empty catalogue.
links::SessionHandle find_project_session(const HubState& state,
                                          const std::optional<std::string>& id,
                                          std::string_view project);
// The same, or the text of "ProjectSessionNotFound".
Result<links::SessionHandle> require_project_session(const HubState& state,
                                                     const std::optional<std::string>& id,
                                                     std::string_view project);
// The live session `id` of the project folder exactly as written; none otherwise.
links::SessionHandle find_peer_session(const HubState& state, const std::optional<std::string>& id,
                                       std::string_view project);
// The first live session of the project whose role is "git".
links::SessionHandle find_git_session(const HubState& state, std::string_view project);
// The first live session of the project whose flow path equals `flow_path` (ASCII case ignored).
links::SessionHandle find_flow_session(const HubState& state, std::string_view project,
                                       std::string_view flow_path);

// Takes the hub lock: copies of the views of every session of the project, archived ones too.
std::vector<tov::SessionView> project_sessions(SessionHub& hub, std::string_view project);
// Takes the hub lock: nothing for an absent or blank author, "User" for "user" in any
// ASCII case, else the title of the author's session of the project, if any.
std::optional<std::string> author_title(SessionHub& hub, std::string_view project,
                                        const std::optional<std::string>& author);

struct SessionSummary {
    std::string id;
    std::string title;
    std::string state;
    std::optional<std::string> role;
    std::optional<std::string> current_task;
    std::optional<tov::codec::UtcTime> last_activity_utc;
    bool running = false;  // state "running"
};

struct ListedSession {
    std::string id;
    std::string project;
    std::string title;
    std::optional<tov::codec::UtcTime> last_activity_utc;
    bool archived = false;
    links::SessionHandle handle;
};

// Live sessions of the project (its folder exactly as written, as for the next three).
std::optional<SessionSummary> next_session_summary(CatalogueCursor& cursor,
                                                   std::string_view project);
// Sessions of the project, or of every project with `all_projects`; archived ones too.
std::optional<ListedSession> next_listed_session(CatalogueCursor& cursor, std::string_view project,
                                                 bool all_projects);
// Views of the project's sessions, archived ones too.
std::optional<tov::SessionView> next_project_session_view(CatalogueCursor& cursor,
                                                          std::string_view project);
// Live running sessions of the project other than `except` (every one when none).
links::SessionHandle next_other_running_session(CatalogueCursor& cursor, std::string_view project,
                                                const std::optional<std::string>& except);
// Live sessions of the project other than `except`.
links::SessionHandle next_other_project_session(CatalogueCursor& cursor, std::string_view project,
                                                const std::optional<std::string>& except);
// Live sessions of the project whose id in ASCII lower case starts with `text`, or
// whose title equals `text` ignoring ASCII case.
links::SessionHandle next_session_matching(CatalogueCursor& cursor, std::string_view project,
                                           std::string_view text);
// Sessions of every project whose agent history has vanished (the store's check).
links::SessionHandle next_session_with_missing_history(CatalogueCursor& cursor,
                                                       const links::SessionStoreLink& store);

// The running hook runs of a session, one per step.
struct HookRunCursor {
    std::vector<links::HookRunInfo> runs;
    std::size_t position = 0;
};
HookRunCursor hook_runs_of(const links::HooksLink& hooks, std::string_view session_id);
std::optional<links::HookRunInfo> next_running_hook_run(HookRunCursor& cursor);

// Delivers a routine's prompt to its routine session as a "send" of a fresh
// message key. Outside an admitted command it is admitted (and ended on every
// path) itself. With `try_once` a busy session refuses at once, else the session's
// command lock is waited for at most 250 ms. Errors: "TheHostIsStopping" (no hub,
// or stopping outside a command), "ProjectSessionNotFound" (no such session of the
// project, not a routine session, or its agent history vanished).
boost::asio::awaitable<links::CommandOutcome> send_to_routine_session(std::weak_ptr<SessionHub> hub,
                                                                      std::string project,
                                                                      std::string session_id,
                                                                      std::string text,
                                                                      bool try_once);

// The HEAD commit of a folder, asked of Git on the blocking pool.
boost::asio::awaitable<std::optional<std::string>> head_commit_task(SessionHub& hub,
                                                                    std::string folder);
// Refreshes the project's Git inspection; does nothing while the hub stops.
boost::asio::awaitable<void> git_inspect_job(std::shared_ptr<SessionHub> hub, std::string project);

// Marks the running request task as carrying out an admitted command while alive.
class AdmittedCommand {
  public:
    AdmittedCommand();
    ~AdmittedCommand();
    AdmittedCommand(const AdmittedCommand&) = delete;
    AdmittedCommand& operator=(const AdmittedCommand&) = delete;

  private:
    bool previous_ = false;
};
// True inside an admitted command's task.
bool inside_admitted_command();

}  // namespace brelk::host::sessions
