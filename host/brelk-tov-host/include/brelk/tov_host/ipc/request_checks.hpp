#pragma once

// The checks every local API request passes before a route sees it, on the values
// of its head: no Origin header (403), a Host naming this machine by its loopback
// name (403), exactly one matching bearer token (401); and the language its texts
// are written in, chosen from Accept-Language.
//
// Two kinds of token open the API: the desktop's (published in host.json, every
// route) and an agent's (each agent child has its own, bound to its project and
// session: POST /command with the verbs of the agents' own tool). Both checks run
// every time; the desktop's token is compared in constant time, an agent's is
// looked up by its digest.

#include <optional>
#include <span>
#include <string_view>

#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_sessions/agent_tokens.hpp"

namespace brelk::host::ipc {

// Header values of one name, in the order received.
using HeaderValues = std::span<const std::string_view>;

// Who a request's token names.
enum class Caller {
    desktop,  // the token of host.json: every route
    agent,    // an agent's token: POST /command with the verbs of the agents' tool
};

struct HeadCheck {
    unsigned refused = 0;  // 0 when the request may pass, else 403 or 401
    Caller caller = Caller::desktop;
    std::optional<brelk::sessions::AgentGrant> grant;  // an agent's: its project and session
};

// `origin` tells whether an Origin header came at all. Without `agents` no agent
// token matches.
HeadCheck check_request_head(bool origin, HeaderValues host, HeaderValues authorization,
                             std::string_view token,
                             const brelk::sessions::AgentTokens* agents = nullptr);

// True for the actions of the agents' tool, the only ones the agents' token may ask.
bool agent_verb(std::string_view action);

// Holds an agent's command to its token's grant: false when the command names
// another project. Otherwise the command acts as the grant's session: its session,
// the board author and the message sender become that session (titles and models
// are the host's to find), a message read is that session's, and it reaches no
// other project.
bool bind_agent_command(tov::TovCommand& command, const brelk::sessions::AgentGrant& grant);

// One of the eight language codes for the first Accept-Language value (nothing: "en").
std::string_view request_language(std::optional<std::string_view> accept_language);

}  // namespace brelk::host::ipc
