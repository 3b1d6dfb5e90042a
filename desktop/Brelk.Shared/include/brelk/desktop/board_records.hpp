#pragma once

// What the board tab needs beside the host's board records: the kinds a new
// entry may have, and the short age label shown beside each entry.
//
//     for (auto kind : BoardEntryKinds::All) offer(kind);    // "FACT" first
//     BoardFreshness::FormatAge(entry.created_utc, now)      // "<1m", "5m", "3h", "12d"

#include <array>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/vocabulary.hpp"

namespace brelk::desktop {

struct BoardEntryKinds {
    static constexpr std::string_view Fact = tov::board_kind::fact;
    static constexpr std::string_view Observed = tov::board_kind::observed;
    static constexpr std::string_view Fail = tov::board_kind::fail;
    static constexpr std::string_view Claim = tov::board_kind::claim;
    static constexpr std::string_view PatchSummary = tov::board_kind::patch_summary;
    // The five kinds in the order the board offers them; the host accepts these only.
    static constexpr std::array<std::string_view, 5> All = tov::local::board_kinds;
};

struct BoardFreshness {
    // The age of `created` at `now`, truncated to its largest whole unit: "<1m"
    // under a minute, then "Nm", "Nh" and "Nd". A creation after `now` counts
    // as age 0.
    static std::string FormatAge(tov::codec::UtcTime created, tov::codec::UtcTime now);
};

}  // namespace brelk::desktop
