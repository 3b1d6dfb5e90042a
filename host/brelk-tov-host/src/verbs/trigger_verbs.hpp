#pragma once

// The routine verbs (flow-trigger-save, -delete, -toggle, -run-now) and
// automation-pause: checks and row writes under the routine ledger's lock, the
// agent routines' sessions through the hub's routine-session callbacks, and the
// routine service told of every change after the lock is released.
//
//     verbs.routine_trigger = trigger_verbs::handler(routines);

#include <memory>
#include <span>
#include <string_view>

#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_host/routines/automation.hpp"

namespace brelk::host::verbs::trigger_verbs {

// Bounds of a stored routine.
inline constexpr std::int32_t kMinDebounceMs = 500;
inline constexpr std::int32_t kMaxDebounceMs = 30'000;
inline constexpr std::int32_t kDefaultMaxFailures = 5;
inline constexpr std::int32_t kMaxFailures = 50;

links::VerbHandler handler(std::shared_ptr<routines::AutomationService> routines);

// The verbs the handler serves, in its rows' order.
std::span<const std::string_view> verb_names();

}  // namespace brelk::host::verbs::trigger_verbs
