// The routine editor's schedule preview over the host's schedule rules.
#include "brelk/desktop/routine_schedule.hpp"

#include "brelk/tov_contracts/schedule.hpp"

namespace brelk::desktop {

Result<tov::codec::UtcTime> RoutineSchedule::TryComputeNext(std::optional<std::string_view> text,
                                                            tov::codec::UtcTime from,
                                                            const platform::TimeZone& zone) {
    return tov::schedule::try_compute_next(text.value_or(std::string_view{}), from, zone);
}

}  // namespace brelk::desktop
