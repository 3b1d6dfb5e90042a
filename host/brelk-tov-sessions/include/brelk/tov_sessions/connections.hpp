#pragma once

// The provider kinds the host offers for a connection, built from the agent's preset
// table, and the check of an API address a user typed.
//
//     auto kind = connections::resolve_preset("yandex");   // kind "keyparam"
//     if (auto ok = connections::check_api_address(url, allow_http); !ok) show(ok.error().message);
//
// Failures are Input errors with the host's texts in the current request's language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::sessions::connections {

// The 29 built-in presets in table order, then the "custom" entry.
std::vector<tov::ProviderKind> provider_catalog();

// The entry of a preset id (compared exactly) or "custom"; else "UnknownConnectionType".
Result<tov::ProviderKind> resolve_preset(std::string_view preset);

// An http or https address with a host and without credentials, query or fragment
// ("InvalidApiAddress"); plain http to a host other than localhost, 127.x.x.x or
// [::1] needs `allow_http` ("HttpConsentRequired").
Status check_api_address(std::string_view address, bool allow_http);

// The host of an address followed by ":" and the port when it names one
// ("http://localhost:8080/v1" gives "localhost:8080"); none when it does not parse.
std::optional<std::string> address_host_port(std::string_view address);

// The connection a metered model turn is counted under, so that one connection's model
// makes one usage series. `connection` is the name of the connection the agent was started
// on (blank when unknown); `reported` is the agent's own word for it, a preset or "custom"
// for every connection with a typed address. A turn of the agent itself counts under
// `connection`; a subagent's turn too when it reports "custom", nothing or that name, while
// another preset (a subagent that took a different connection) stays as reported.
//
//     usage_connection(true, "custom", "127.0.0.1:38027")   // "127.0.0.1:38027"
//     usage_connection(true, "openai", "127.0.0.1:38027")   // "openai"
std::string usage_connection(bool subagent, std::string_view reported, std::string_view connection);

}  // namespace brelk::sessions::connections
