#pragma once

#include <memory>
#include <optional>
#include <string>

#include "brelk/providers/provider_error.hpp"
#include "brelk/session/meter.hpp"

namespace brelk::session::agent_loop {

using providers::StopReason;

// The shared usage-and-time record that outlives single rounds: the runtime meter
// keeps its sums, its active-time clock and the last reported context.
using RoundState = meter::Meter;

// A new shared record; its active-time clock runs from now when `start_clock` is set.
std::shared_ptr<RoundState> make_round_state(bool start_clock);

// The result of one executed round.
struct RoundOutcome {
    std::string text;  // the answer, "Interrupted." or the error's message
    std::optional<providers::ProviderError> error;
    StopReason stop = StopReason::Answer;

    friend bool operator==(const RoundOutcome&, const RoundOutcome&) = default;
};

}  // namespace brelk::session::agent_loop
