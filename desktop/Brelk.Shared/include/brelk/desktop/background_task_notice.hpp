#pragma once

// The agent's notices about its background tasks, as they stand in "user" feed
// rows that do not say so themselves (rows from before the host marked them):
//
//     [Brelk Code notification] Background task <32 hex digits> (...
//     [Brelk Code notification] Background task <32 hex digits> was cancelled by the user. Do not
//     restart it unless requested.
//
// A row that says whether it is a notice is taken at its word; a system
// instruction is never one.

#include <string_view>

namespace brelk::desktop {

struct BackgroundTaskNotice {
    // Whether the row text is one of the notices above (exact case, any case
    // of the hex digits, the cancellation sentence may be followed by more).
    static bool IsLegacy(std::string_view text) noexcept;
};

}  // namespace brelk::desktop
