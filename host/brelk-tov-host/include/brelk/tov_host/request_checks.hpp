#pragma once

// The checks every local API request passes before a route sees it, on the values
// of its head: no Origin header (403), a Host naming this machine by its loopback
// name (403), exactly one matching bearer token (401); and the language its texts
// are written in, chosen from Accept-Language.

#include <optional>
#include <span>
#include <string_view>

namespace brelk::host::ipc {

// Header values of one name, in the order received.
using HeaderValues = std::span<const std::string_view>;

// 0 when the request may pass, else the refusal's status (403 or 401). `origin`
// tells whether an Origin header came at all.
unsigned check_request_head(bool origin, HeaderValues host, HeaderValues authorization, std::string_view token);

// One of the eight language codes for the first Accept-Language value (nothing: "en").
std::string_view request_language(std::optional<std::string_view> accept_language);

}  // namespace brelk::host::ipc
