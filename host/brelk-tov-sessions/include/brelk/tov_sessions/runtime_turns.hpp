#pragma once

// A session's turns: the failures a turn leaves on the session, the notices the
// hub passes into a running agent, and the notice that replaces a message the
// agent already holds after a host restart.
//
//     auto report = runtime::set_session_error(*locked, "Agent connection closed", false);
//     ... unlock, then hand `report` to the error observer ...
//     bool sent = co_await runtime::send_notice(handle, "[Shared Board #3] ...", true);

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::runtime {

inline constexpr const char* kHostRestartText =
    "The host restarted. Continue the unfinished task from the last saved step. Verify the results before "
    "repeating any actions.";

// Records a failed turn or agent start: an "end" row with status "error" when
// the text differs from the session's error, the text as the error, and the
// first queued message as the retry message. With `connection_failure` it gives
// the report of the failed connection for the error observer. Expects the
// session to be locked.
std::optional<SessionErrorReport> set_session_error(Session& session, std::string text, bool connection_failure);

// The message that stands in for an interrupted one the agent already holds: a
// new key, the restart text, a continuation.
tov::PendingMessage host_restart_notice();

// True when the agent, resumed after a host restart, reported as its last user
// message the interrupted message `key` (the digest of "<agentId>:<key>").
bool agent_holds_message(const Session& session, std::string_view key);

// Writes "session/notice" into the session's running agent. False, with nothing
// sent, for a blank text, a deleted or archived session, one without an agent
// session id or a live agent, and when the write fails.
boost::asio::awaitable<bool> send_notice(SessionHandle handle, std::string text, bool wake_if_idle);

}  // namespace brelk::sessions::runtime
