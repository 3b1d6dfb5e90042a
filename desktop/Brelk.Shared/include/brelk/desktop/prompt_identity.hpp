#pragma once

// The key of the feed's prompt row for a message sent with a given key in a
// given agent session: the session tab hides a pending message once a prompt
// row with this key is in the feed. The host makes the same key for the
// prompt rows it writes (tov::local::sha256_key), byte for byte.
//
//     PromptIdentity::ForKey(view.agent_id, pending.key)   // 64 lower-case hex digits

#include <optional>
#include <string>
#include <string_view>

namespace brelk::desktop {

struct PromptIdentity {
    // SHA-256 of the UTF-8 text agent + ":" + key (an absent text counts as
    // empty), as 64 lower-case hexadecimal digits.
    static std::string ForKey(std::optional<std::string_view> agent,
                              std::optional<std::string_view> key);
};

}  // namespace brelk::desktop
