// The board's kinds and age labels.
#include "brelk/desktop/board_records.hpp"

#include <chrono>

namespace brelk::desktop {

static_assert(BoardEntryKinds::All[0] == BoardEntryKinds::Fact &&
              BoardEntryKinds::All[1] == BoardEntryKinds::Observed &&
              BoardEntryKinds::All[2] == BoardEntryKinds::Fail &&
              BoardEntryKinds::All[3] == BoardEntryKinds::Claim &&
              BoardEntryKinds::All[4] == BoardEntryKinds::PatchSummary);

std::string BoardFreshness::FormatAge(tov::codec::UtcTime created, tov::codec::UtcTime now) {
    using std::chrono::days;
    using std::chrono::hours;
    using std::chrono::minutes;
    // Whole 100 ns, the unit the desktop keeps times in.
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // In ticks before subtracting: two far apart times overflow in nanoseconds.
    const auto from = std::chrono::floor<Ticks>(created.time_since_epoch());
    const auto to = std::chrono::floor<Ticks>(now.time_since_epoch());
    const Ticks age = from < to ? to - from : Ticks::zero();
    if (age < minutes(1)) return "<1m";
    if (age < hours(1))
        return std::to_string(std::chrono::duration_cast<minutes>(age).count()) + "m";
    if (age < days(1)) return std::to_string(std::chrono::duration_cast<hours>(age).count()) + "h";
    return std::to_string(std::chrono::duration_cast<days>(age).count()) + "d";
}

}  // namespace brelk::desktop
