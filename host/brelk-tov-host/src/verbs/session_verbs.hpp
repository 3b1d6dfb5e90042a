#pragma once

// The verbs of POST /command that create, list, search, show and steer a project's
// agent sessions, and the hand-off of every other session verb to the session.
//
//     session_verbs::install(verbs, {.trust = trust, .skills = skills, .automation = db, .git =
//     git}); auto hub = sessions::start(std::move(services), std::move(verbs));
//
// Handlers run in the request's task; the hub lock is never held across a
// suspension, file and database work runs on the hub's blocking pool, and
// catalogue links are opened one at a time under the hub's catalogue lock.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_host/links/verb_table.hpp"

namespace brelk::git {
class GitService;
}

namespace brelk::host::stores {
class AutomationDb;
class SkillCatalog;
class TrustStore;
}  // namespace brelk::host::stores

namespace brelk::host::sessions {
class SessionHub;
class SessionStore;
}  // namespace brelk::host::sessions

namespace brelk::host::verbs {

namespace session_verbs {

// What the session verbs ask besides the hub; a link left empty is a service this
// host does not run.
struct SessionVerbLinks {
    std::shared_ptr<stores::TrustStore> trust;         // slash-commands
    std::shared_ptr<stores::SkillCatalog> skills;      // slash-commands
    std::shared_ptr<stores::AutomationDb> automation;  // session-set-hook
    std::shared_ptr<brelk::git::GitService> git;       // new with a worktree
    // The connections' default model choice, for sessions imported by list.
    std::function<std::optional<tov::ModelChoice>()> default_choice;
};

// Fills the session rows of the verb table: subagents, history, slash-commands,
// list, new, session-set-worktree, session-set-hook, focus, page, send,
// discard-empty and delete-empty, archive, restore and delete.
void install(links::VerbTable& verbs, SessionVerbLinks links);

}  // namespace session_verbs

// The hub's session store, when it keeps one.
sessions::SessionStore* session_store(sessions::SessionHub& hub);

// Writes the session's record and publishes a revision.
void save_and_publish(sessions::SessionHub& hub, const tov::SessionView& view);

// What a new session of a project starts with.
struct NewSessionRecord {
    std::string project;
    std::optional<std::string> title;              // else "Session"
    std::optional<std::string> role;               // "git", "routine" or none
    std::optional<std::string> flow_path;          // the flow file it belongs to
    std::optional<std::string> working_directory;  // kept unless blank or the project
};

// Makes the session's record and runtime on the hub's blocking pool, saves it and
// publishes; its id. "Sessions cannot be stored." when the hub keeps no store.
boost::asio::awaitable<Result<std::string>> create_session(sessions::SessionHub& hub,
                                                           NewSessionRecord record);

// Deletes the session for good: its claims released, feed closed, folder retired,
// gone from the catalogue.
void delete_session(sessions::SessionHub& hub, const tov::SessionView& view);

// Runs a session verb on the session itself, waiting for its command lock. When
// the session refuses, the observer hears the verb and the text; a session whose
// agent history has vanished meanwhile is then deleted and the project view
// answers instead of the refusal.
boost::asio::awaitable<links::CommandOutcome> hand_off(sessions::SessionHub& hub,
                                                       tov::TovCommand command,
                                                       links::SessionHandle session);

}  // namespace brelk::host::verbs
