#pragma once

// The two node types the scheduler drives itself: "control.loop" repeats its body a
// fixed number of times in frames "L1", "L2", ...; "delay" holds a value for a duration.
//
//     executor::parse_delay_duration(" 2 S ");   // 2 s
//     executor::parse_delay_duration("600h");    // none: longer than 2,147,483,647 ms
//     executor::parse_loop_count("3");           // 3

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "brelk/flow_engine/execution_state.hpp"

namespace brelk::flow::executor {

// Trimmed, lower-cased; suffix "ms", "s", "m" or "h" (none: seconds); a decimal number;
// not negative and at most 2,147,483,647 ms.
std::optional<std::chrono::nanoseconds> parse_delay_duration(std::string_view text);

// A trimmed unsigned 64-bit decimal.
std::optional<std::uint64_t> parse_loop_count(std::string_view text);

class RunServices;

namespace detail {

// One sweep over the loop nodes; true when a value was consumed.
bool drive_loops(ExecutionState& state);
// Starts at most one delay timer; true when it did or recorded an error.
bool drive_delays(ExecutionState& state, RunServices& services);

}  // namespace detail

}  // namespace brelk::flow::executor
