#pragma once

// How long the desktop waits for the host's reply to one command. The host answers most verbs at
// once and gets the quick limit; the verbs that run Git (and the user's Git hooks), start an agent
// or wait on one get the longest time the host itself allows for them, plus a margin, so that the
// desktop never gives up on work the host is still doing within its own limits.
//
//     CommandLimits::For("focus");                 // 15 s
//     CommandLimits::For("git-commit");            // 105 s: the host's 90 s and the margin
//     CommandLimits::For("git-commit", 300ms);     // still 105 s: only the quick limit moves

#include <chrono>
#include <string_view>

namespace brelk::desktop {

class CommandLimits {
  public:
    static constexpr std::chrono::milliseconds kQuick{15'000};
    // Added to the host's own limit of a long verb.
    static constexpr std::chrono::milliseconds kMargin{15'000};

    // The longest the host itself may take to answer `action`; none for the verbs it answers at
    // once.
    static std::chrono::milliseconds HostLimit(std::string_view action);
    // The desktop's wait for `action`: the host's limit plus the margin, never less than `quick`.
    static std::chrono::milliseconds For(std::string_view action,
                                         std::chrono::milliseconds quick = kQuick);
};

}  // namespace brelk::desktop
