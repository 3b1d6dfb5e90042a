#pragma once

// The checks every local API request passes before a route sees it, on the values
// of its head: no Origin header (403), a Host naming this machine by its loopback
// name (403), exactly one matching bearer token (401); and the language its texts
// are written in, chosen from Accept-Language.
//
// Two tokens open the API: the desktop's (published in host.json, every route) and
// the agents' (handed only to agent children, POST /command with the verbs of the
// agents' own tool). Both are compared in constant time, every time.

#include <optional>
#include <span>
#include <string_view>

namespace brelk::host::ipc {

// Header values of one name, in the order received.
using HeaderValues = std::span<const std::string_view>;

// Who a request's token names.
enum class Caller {
    desktop,  // the token of host.json: every route
    agent,    // the agents' token: POST /command with the verbs of the agents' tool
};

struct HeadCheck {
    unsigned refused = 0;  // 0 when the request may pass, else 403 or 401
    Caller caller = Caller::desktop;
};

// `origin` tells whether an Origin header came at all. An empty `agent_token`
// matches nothing.
HeadCheck check_request_head(bool origin, HeaderValues host, HeaderValues authorization, std::string_view token,
                             std::string_view agent_token = {});

// True for the actions of the agents' tool, the only ones the agents' token may ask.
bool agent_verb(std::string_view action);

// One of the eight language codes for the first Accept-Language value (nothing: "en").
std::string_view request_language(std::optional<std::string_view> accept_language);

}  // namespace brelk::host::ipc
