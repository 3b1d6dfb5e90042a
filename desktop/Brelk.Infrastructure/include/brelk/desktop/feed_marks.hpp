#pragma once

// How far each session's feed is written, as the snapshots of the host's event stream say: its
// row count and feed revision. The host link compares each snapshot it receives with the one
// before, as it receives it, so that the shell may start reading the rows a snapshot added
// while that snapshot still waits in its window.
//
//     FeedMarks marks;
//     for (const FeedMark& moved : marks.Moved(snapshot)) ...;   // new or changed feeds

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "brelk/tov_contracts/project_view.hpp"

namespace brelk::desktop {

struct FeedMark {
    std::string Session;
    std::int32_t Count = 0;
    std::int64_t Revision = 0;
    bool operator==(const FeedMark&) const = default;
};

class FeedMarks {
  public:
    // The feeds of `snapshot` that are new or moved since the last snapshot given; sessions it
    // no longer names are forgotten.
    std::vector<FeedMark> Moved(const tov::ProjectView& snapshot);

  private:
    struct Seen {
        std::int32_t Count = 0;
        std::int64_t Revision = 0;
        std::uint64_t Pass = 0;
    };
    std::unordered_map<std::string, Seen> seen_;
    std::uint64_t pass_ = 0;
};

}  // namespace brelk::desktop
