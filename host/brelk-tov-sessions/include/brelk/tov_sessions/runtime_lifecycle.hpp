#pragma once

// The background tasks around a session's agent: the exit monitor of each bound
// link, the automatic "allow-always" answer of a permission question, and the
// short wait for the session's command lock.
//
//     runtime::spawn_exit_monitor(executor, handle, link, generation);   // right after binding
//     env.start_auto_answer = [executor](const SessionHandle& h, std::string id) {
//         runtime::spawn_auto_answer(executor, h, std::move(id));
//     };
//     if (auto permit = co_await runtime::lock_commands_briefly(handle)) ...  // 250 ms at most
//
// Each task holds the session's command lock while it works and ignores what
// belongs to an agent generation that is no longer the session's.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/gate.hpp"
#include "brelk/tov_sessions/acp_connection.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::runtime {

// Watches a bound agent link: once it closes, shuts the child down and, when
// the session was working (a prompt in flight, a history import, state
// "running", a question of its own or background tasks), records "The agent
// process exited. " and the trimmed error output as the session's error with a
// "failed" round outcome and `finished` on the error row; then the session
// forgets the agent. An idle session forgets it quietly and goes on with its
// next queued message. Nothing changes when the session bound another agent
// meanwhile.
void spawn_exit_monitor(boost::asio::any_io_executor executor, SessionHandle handle,
                        std::shared_ptr<acp::Connection> link, std::uint64_t generation);

// Answers the agent's permission question `question_id` with "allow-always"
// through the session's command handler, as a user's answer would; a failure
// becomes the session's error unless the host is stopping.
void spawn_auto_answer(boost::asio::any_io_executor executor, SessionHandle handle,
                       std::string question_id);

// The session's command lock, waited for at most 250 ms; none when the time ran out.
boost::asio::awaitable<std::optional<common::GatePermit>> lock_commands_briefly(
    SessionHandle handle);

}  // namespace brelk::sessions::runtime
