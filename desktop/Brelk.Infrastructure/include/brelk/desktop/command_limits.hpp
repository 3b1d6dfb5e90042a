#pragma once

// How long the desktop waits for the host's reply to one command, for every verb in one place.
// The host answers most verbs at once and they get the quick limit; the verbs that run a fixed
// number of Git steps (and the user's Git hooks), start an agent or wait on one get the longest
// time the host itself allows for them, plus a margin, so that the host's own time-out answers
// first; the verbs whose work grows with the user's data (the files of a repository, the
// ignored folders to delete, the stores to compact) have no limit of the desktop's: they wait
// as long as the host keeps answering, which the link's quiet watch checks meanwhile, and the
// window shows that they are working.
//
//     CommandLimits::For("focus");                 // 15 s
//     CommandLimits::For("git-commit");            // 105 s: the host's 90 s and the margin
//     CommandLimits::For("git-commit", 300ms);     // still 105 s: only the quick limit moves
//     CommandLimits::For("git-artifacts-clean");   // 0: none
//
// A command that runs out of time is that command's failure, never the link's.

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
    // Whether the host's work on `action` grows with the user's data, so that no fixed limit
    // fits it.
    static bool GrowsWithData(std::string_view action);
    // The desktop's wait for `action`: zero (none) for the verbs whose work grows with the
    // user's data, else the host's limit plus the margin, never less than `quick`.
    static std::chrono::milliseconds For(std::string_view action,
                                         std::chrono::milliseconds quick = kQuick);
};

}  // namespace brelk::desktop
