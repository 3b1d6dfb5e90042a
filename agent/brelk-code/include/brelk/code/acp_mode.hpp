#pragma once

// `brelk-code acp`: the Agent Client Protocol server on standard input and output.

#include <boost/asio/awaitable.hpp>

#include "brelk/acp/acp_live_sessions.hpp"
#include "brelk/acp/acp_server.hpp"
#include "brelk/code/data_folder.hpp"
#include "brelk/code/options.hpp"
#include "brelk/code/run_options.hpp"
#include "brelk/common/cancellation.hpp"

namespace brelk::code::acp_mode {

// The approval mode as the server names it: "ask", "auto" or "never".
std::string approval_text(ApprovalMode mode);

// The session factory: resolves the session's options from the request and the
// process's settings, then creates the agent loop's session handle (not started).
acp::acp_live::SessionFactory session_factory(const AgentPaths& paths,
                                              std::shared_ptr<const RunSettings> settings,
                                              providers::EnvLookup env = providers::process_env());

// The server configuration: data paths, version, approval mode and the live-session
// methods over the given factory (skill commands and the policy parser of the agent).
acp::acp_server::AcpServerConfig server_config(const AgentPaths& paths, ApprovalMode approval,
                                               acp::acp_live::SessionFactory factory);

// Serves standard input and output until the input ends; 130 when cancelled.
boost::asio::awaitable<int> run_acp(AgentPaths paths, std::shared_ptr<const RunSettings> settings,
                                    ApprovalMode approval, common::CancellationToken cancel,
                                    providers::EnvLookup env);

}  // namespace brelk::code::acp_mode
