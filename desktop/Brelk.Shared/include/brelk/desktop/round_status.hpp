#pragma once

// The text of an agent round's stop reason, as the desktop shows it.
//
//     RoundStatus::Label("max_tokens")   // "Context limit reached"
//     RoundStatus::Label(std::nullopt)   // "Unknown status"

#include <optional>
#include <string>
#include <string_view>

namespace brelk::desktop {

struct RoundStatus {
    // The host's label of the reason, in English: reasons compare exactly and
    // case-sensitively; none or an unknown one gives "Unknown status".
    static std::string Label(std::optional<std::string_view> stop_reason);
};

}  // namespace brelk::desktop
