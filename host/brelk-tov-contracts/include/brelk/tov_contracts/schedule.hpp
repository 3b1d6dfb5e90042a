#pragma once

// Timer schedules of routines. A schedule is one of:
//   - a clock time in the local zone: "daily 09:00", "weekdays 18:30";
//   - an interval: "5m", "every 1.5h", "30 sec" (s, m, h, d and their long forms);
//   - five cron fields in UTC: minute, hour, day of month, month, day of week
//     (0 and 7 are Sunday), with "*", lists, ranges and steps: "*/15 9-17 * * 1-5".
//
//     auto next = schedule::try_compute_next("weekdays 18:00", now);
//     if (!next) show(next.error().message);

#include <chrono>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/platform/time_zone.hpp"

namespace brelk::tov::schedule {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The first firing strictly after `now`, clock times read in the machine's zone;
// an Input error with the user-facing reason when the text is not a schedule or
// never fires.
Result<Instant> try_compute_next(std::string_view text, Instant now);

// The same with clock times read in `zone`.
Result<Instant> try_compute_next(std::string_view text, Instant now,
                                 const platform::TimeZone& zone);

}  // namespace brelk::tov::schedule
