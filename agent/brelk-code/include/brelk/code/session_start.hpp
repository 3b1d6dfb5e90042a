#pragma once

// The session-start configuration of the agent loop from a resolved SessionConfig.
//
//     auto config = co_await options::resolve_run_options(...);
//     auto run = co_await session::agent_loop::open_session_run(
//         options::session_start_config(*config), {dir, resume}, events, task);

#include "brelk/code/run_options.hpp"
#include "brelk/session/agent_loop.hpp"

namespace brelk::code::options {

// Copies what session start needs; the child-agent environment is prepared through
// the configuration's ChildEnvProvider when the session opens.
session::agent_loop::SessionStartConfig session_start_config(const SessionConfig& config);

// The same, with the skill, agent-script and session roots of `paths` when the
// options name no data folders.
session::agent_loop::SessionStartConfig session_start_config(
    const SessionConfig& config, const session::session_files::DataPaths& paths);

}  // namespace brelk::code::options
