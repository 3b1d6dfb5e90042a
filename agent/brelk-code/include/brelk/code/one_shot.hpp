#pragma once

// The result of a one-shot run: the metrics of the whole task and the two forms
// written to standard output (the answer line, or one compact JSON object).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/session/meter.hpp"

namespace brelk::code::one_shot {

// The task's metrics, in the order the JSON result lists them.
struct RunMetrics {
    std::uint32_t turns = 0;
    std::uint64_t cache_hit_turns = 0;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    bool tokens_complete = false;    // all calls reported tokens, and at least one call
    std::optional<double> cost_usd;  // none unless every call was priced and one was made
    bool cost_estimated = false;
    double elapsed_seconds = 0.0;

    friend bool operator==(const RunMetrics&, const RunMetrics&) = default;
};

// The metrics from the task's round state sums and the round meter's turn count.
RunMetrics metrics_of(const session::meter::Meter::Totals& totals, std::uint32_t turns);

// {"answer":...,"sessionId":...,"metrics":{...}} on one line, without spaces.
std::string result_json(std::string_view answer, std::string_view session_id,
                        const RunMetrics& metrics);

// What the run writes to standard output: the answer, or the JSON result, and a line feed.
std::string result_output(bool json, std::string_view answer, std::string_view session_id,
                          const RunMetrics& metrics);

}  // namespace brelk::code::one_shot
