#pragma once

// A session's turns: one queued message sent to the agent with "session/prompt"
// and the agent's work on it until the reply. Queued messages go to the agent
// strictly one after another: a turn starts only under the command lock, and
// when one ends the continuation takes that lock to start the next. Also the
// failures a turn leaves on the session, the notices the hub passes into a
// running agent, and the notice that replaces a message the agent already holds
// after a host restart.
//
//     auto started = co_await runtime::run_prompt(handle);   // under the command lock
//     auto report = runtime::set_session_error(*locked, "Agent connection closed", false);
//     ... unlock, then hand `report` to the error observer ...
//     bool sent = co_await runtime::send_notice(handle, "[Shared Board #3] ...", true);

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_sessions/runtime_commands.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::runtime {

inline constexpr const char* kHostRestartText = tov::kHostRestartNotice;

// Starts the next turn when the session can take one: applies a pending model
// change, makes sure an agent with the session's current options runs, sends the
// first queued message and leaves the wait for its reply to the prompt
// completion. Ok also when there is nothing to do (a turn still runs, nothing is
// queued). The caller holds the command lock.
boost::asio::awaitable<CommandResult> run_prompt(SessionHandle handle);

// The continuation after a turn: takes the command lock, starts the next queued
// message (a failure becomes the session's error) and publishes the view.
// Nothing is started for a deleted or archived session or once the host stops.
boost::asio::awaitable<void> after_turn(SessionHandle handle);
// Runs after_turn as a task of its own.
void after_turn_task(boost::asio::any_io_executor executor, SessionHandle handle);

// Waits for the reply of the "session/prompt" sent for the message `key` and
// settles the session from it: the message leaves the queue on success, a
// cancelled prompt (-32800) ends the round as cancelled, another error is
// recorded unless the link itself went down (the exit monitor reports that).
// Ignored when the agent changed meanwhile (another generation).
void spawn_prompt_completion(boost::asio::any_io_executor executor, SessionHandle handle,
                             std::string key, acp::SentRequest request, std::uint64_t generation);

// Records a failed turn or agent start: an "end" row with status "error" when
// the text differs from the session's error, the text as the error, and the
// first queued message as the retry message. With `connection_failure` it gives
// the report of the failed connection for the error observer. Expects the
// session to be locked.
std::optional<SessionErrorReport> set_session_error(Session& session, std::string text,
                                                    bool connection_failure);

// The message that stands in for an interrupted one the agent already holds: a
// new key, the restart text, a continuation.
tov::PendingMessage host_restart_notice();

// True when the agent, resumed after a host restart, reported as its last user
// message the interrupted message `key` (the digest of "<agentId>:<key>").
bool agent_holds_message(const Session& session, std::string_view key);

// For a queued message `key` the agent already holds: its "user" row, written from the
// queued text when the feed lacks it (the host ended before the agent's echo was stored).
// Expects the session to be locked.
void keep_held_message(Session& session, std::string_view key);

// Writes "session/notice" into the session's running agent. False, with nothing
// sent, for a blank text, a deleted or archived session, one without an agent
// session id or a live agent, and when the write fails.
boost::asio::awaitable<bool> send_notice(SessionHandle handle, std::string text, bool wake_if_idle);

}  // namespace brelk::sessions::runtime
