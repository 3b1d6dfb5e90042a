#pragma once

// The routine editor's preview of a timer schedule: the first firing after an
// instant, computed by the host's own schedule rules, so the preview is what
// the host will do.
//
//     auto next = RoutineSchedule::TryComputeNext(text, now, platform::TimeZone::local());
//     if (!next) show_invalid(next.error().message);   // "Minimum timer interval is 5s."
//     else show(*next);                                // UTC; shown in local time by the view
//
// Clock times ("daily 09:00", "weekdays 18:30") are read in `zone`; intervals
// ("15m", "every 1.5h") count from `from`; cron expressions have UTC fields.

#include <optional>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/platform/time_zone.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::desktop {

struct RoutineSchedule {
    // The next firing strictly after `from`, in UTC, or an Input error whose
    // message says why the text is no schedule (or never fires). No text
    // counts as an empty one.
    static Result<tov::codec::UtcTime> TryComputeNext(std::optional<std::string_view> text,
                                                      tov::codec::UtcTime from,
                                                      const platform::TimeZone& zone);
};

}  // namespace brelk::desktop
