#pragma once

// What one model call of a run used: added to the round's meter, recorded, shown as the
// turn's usage and given to the usage sink.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "brelk/session/agent_loop.hpp"

namespace brelk::session::agent_loop {

// The meter's form of a call's usage.
meter::CallUsage call_usage(const providers::UsageNumbers& usage);

// The usage record of a call the run made at `turn`, `elapsed` after it started.
providers::usage::UsageRecord usage_record(const SessionRun& run, std::uint32_t turn,
                                           const providers::UsageNumbers& usage,
                                           std::chrono::steady_clock::duration elapsed);

// Shows the record as the TurnUsage of `turn` (with the context estimate) and gives it to
// the usage sink, if any.
boost::asio::awaitable<void> report_usage(SessionRun& run, meter::TimeBudget& budget,
                                          std::uint32_t turn,
                                          const providers::usage::UsageRecord& record,
                                          std::uint32_t context_estimate);

}  // namespace brelk::session::agent_loop
