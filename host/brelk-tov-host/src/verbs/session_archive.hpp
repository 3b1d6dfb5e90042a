#pragma once

// Archive and restore of a session, and the discard of one that was never used.
//
//     auto done = co_await verbs::archive_session(hub, session, ArchiveMode::archive);
//     if (!done) reply.error = done.error().message;   // "Wait for the current turn ...", agent
//     errors
//
// A session with an agent session is moved into (or out of) the agent program's
// archive over a catalogue link; its `archiveTransferPending` flag is set while
// the agent is asked and cleared whatever the outcome. A never-used session
// whose folder holds only its record is deleted instead of archived.

#include <boost/asio/awaitable.hpp>

#include "brelk/common/error.hpp"
#include "brelk/tov_host/links/session_runtime.hpp"

namespace brelk::host::sessions {
class SessionHub;
}  // namespace brelk::host::sessions

namespace brelk::host::verbs {

enum class ArchiveMode { archive, restore, discard_if_empty };

// Waits for the session's command lock, then archives, restores or discards it.
// Errors: "SessionNotFound" for a session deleted meanwhile, "WaitBeforeArchiving"
// for a busy one, "catalog closed", and the agent's start, request and time-out texts.
boost::asio::awaitable<Status> archive_session(sessions::SessionHub& hub,
                                               links::SessionHandle session, ArchiveMode mode);

// Deletes the session when its agent history vanished (no agent is asked); true
// when it did.
boost::asio::awaitable<bool> remove_if_history_missing(sessions::SessionHub& hub,
                                                       links::SessionHandle session);

// discard-empty: deletes an empty session that no desktop client shows, only when
// this is the one command in flight and nothing works on the session. Never fails.
void discard_if_empty(sessions::SessionHub& hub, const links::SessionHandle& session);

}  // namespace brelk::host::verbs
