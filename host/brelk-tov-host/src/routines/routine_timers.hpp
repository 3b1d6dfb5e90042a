#pragma once

// Timer routines: one loop per host sleeps until the earliest due routine (at
// most 60 seconds at a time) and then fires every due routine, computing each
// one's next due time from the tick's time. A save, a pause or a trust change
// wakes the loop (one pending wake is kept); routines of untrusted projects are
// left out of the earliest-due search, so the loop never spins on them.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brelk/tov_host/routines/automation.hpp"

namespace brelk::host::routines {

inline constexpr std::chrono::seconds kLongestTimerWait{60};

// Projects (ASCII lower case) whose routines are paused.
using PausedProjects = std::set<std::string>;

// A timer routine that is enabled, has a due time and whose project is not paused.
bool is_armed_timer(const PausedProjects& paused, const tov::FlowTriggerView& routine);
// Copies of the armed timers due by `now`, in the rows' order.
std::vector<tov::FlowTriggerView> due_timers(const std::vector<tov::FlowTriggerView>& rows,
                                             const PausedProjects& paused, UtcTime now);
// The earliest due time of the armed timers of trusted projects.
std::optional<UtcTime> earliest_due(AutomationService& service);

// The loop; ends when the service's token fires or it stops.
boost::asio::awaitable<void> timer_loop(std::shared_ptr<AutomationService> service);
// Fires every due routine (by due time, then id) and gives how many fired.
std::size_t on_timer_tick(const std::shared_ptr<AutomationService>& service, UtcTime now);

}  // namespace brelk::host::routines
