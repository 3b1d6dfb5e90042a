#pragma once

// Applies one message of a session's agent (a `session/update` notification,
// a `session/request_permission` request or a `$/cancel_request`) to the
// session: feed rows, the live fields of its view, usage and cost, state, the
// open question, background tasks, the title; at a round end the end row, the
// round reports, a post-round hook, the retry of a failed round and the next
// queued message; and the completion of a history import.
//
//     link sink:  [handle, generation](Json message) { runtime::apply_agent_message(handle,
//     generation, message); } link idle:  [handle, generation] { runtime::flush_agent_rows(handle,
//     generation); }
//
// Messages of an agent replaced since (another generation) and messages after
// the host began to stop are ignored. The session's lock is held while the
// message is applied; the view is published and the observers called after it
// is released.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::runtime {

void apply_agent_message(const SessionHandle& handle, std::uint64_t generation,
                         const nlohmann::json& message);

// The link's idle handler: commits the feed rows the agent's messages wrote
// (they are grouped while the session runs). Ignored for another generation.
void flush_agent_rows(const SessionHandle& handle, std::uint64_t generation);

}  // namespace brelk::sessions::runtime
