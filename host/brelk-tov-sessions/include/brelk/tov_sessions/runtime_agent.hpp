#pragma once

// A session's own agent: its start (a new agent session, or a resume of the
// known one, with a replay of the stored history when the feed must be
// rebuilt), its close, and the short replay run.
//
//     auto started = co_await runtime::ensure_agent(handle, options);   // under the command lock
//     if (!started) record(started.error().message, started.error().connection_failure);
//     ...
//     co_await runtime::close_agent_session(handle);   // the agent id stays: the next start
//     resumes it
//
// Every start attempt raises the session's agent generation, and a failed one
// raises it again, so messages and exits of an older child never reach the
// session. A failed start reports the agent's own last error output instead of
// the host's text whenever the agent wrote any.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::runtime {

// Why a session's agent could not be started. `connection_failure` is set when
// the agent refused the model connection (its error code -32000).
struct AgentStartError {
    std::string message;
    bool connection_failure = false;

    friend bool operator==(const AgentStartError&, const AgentStartError&) = default;
};
using AgentStartResult = std::expected<void, AgentStartError>;

// The model of a history replay run.
inline constexpr const char* kHistoryReplayModel = "history-replay";

// Options of a run on `access`: no model, log level "Information", source
// "agent", nothing else.
AgentOptions agent_options_for(tov::ProviderAccess access);

// Options of a catalogue link: the "ollama" preset with nothing else set.
AgentOptions catalog_agent_options();

// Gives the session its own agent unless it has one: starts the child, sends
// "initialize", then "session/resume" for a known agent id (with "replayFrom"
// when the feed needs a replay) or "session/new". A resume the agent does not
// know (-32002) becomes a "session/new" on the same child, but only for a
// session without history that is not a routine. The caller holds the
// session's command lock.
boost::asio::awaitable<AgentStartResult> ensure_agent(SessionHandle handle, AgentOptions options);

// Ends the session's agent: "session/close" (8 s, outcome ignored) when the
// agent id is known, then the session forgets the agent and the child is shut
// down. Nothing happens without an agent. The caller holds the command lock.
boost::asio::awaitable<void> close_agent_session(SessionHandle handle);

// When the session needs a replay: starts a short-lived agent with the model
// "history-replay" that resumes the agent session replaying its whole history
// into a fresh feed, and closes it again. A start failure is returned as it is.
boost::asio::awaitable<AgentStartResult> replay_history(SessionHandle handle);

}  // namespace brelk::sessions::runtime
