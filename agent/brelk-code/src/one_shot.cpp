/*
 * Turns the totals and answer of a finished one-shot run into the text for standard output.
 * metrics_of condenses the meter's totals into RunMetrics, and result_output then chooses between
 * one JSON line built by result_json and the answer as plain text. Both forms end with a newline.
 */
#include "brelk/code/one_shot.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "brelk/common/text.hpp"

namespace brelk::code::one_shot {

RunMetrics metrics_of(const session::meter::Meter::Totals& totals, std::uint32_t turns) {
    RunMetrics m;
    m.turns = turns;
    m.cache_hit_turns = totals.cache_hit_calls;
    m.input_tokens = totals.input_tokens;
    m.cached_input_tokens = totals.cached_input_tokens;
    m.output_tokens = totals.output_tokens;
    // A run without calls has nothing to be complete about, so zero calls gives tokens_complete
    // false and leaves cost_usd unset, which result_json prints as null.
    m.tokens_complete = totals.tokens_complete && totals.calls > 0;
    if (totals.cost_complete && totals.calls > 0) m.cost_usd = totals.cost_usd;
    m.cost_estimated = totals.cost_estimated;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(totals.active).count();
    // Whole seconds and the remainder are converted separately, so 2,500,000,000 ns becomes 2 +
    // 0.5 = 2.5.
    m.elapsed_seconds =
        static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
    return m;
}

std::string result_json(std::string_view answer, std::string_view session_id,
                        const RunMetrics& metrics) {
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["turns"] = metrics.turns;
    m["cacheHitTurns"] = metrics.cache_hit_turns;
    m["inputTokens"] = metrics.input_tokens;
    m["cachedInputTokens"] = metrics.cached_input_tokens;
    m["outputTokens"] = metrics.output_tokens;
    m["tokensComplete"] = metrics.tokens_complete;
    m["costUsd"] = metrics.cost_usd ? nlohmann::ordered_json(*metrics.cost_usd)
                                    : nlohmann::ordered_json(nullptr);
    m["costEstimated"] = metrics.cost_estimated;
    m["elapsedSeconds"] = metrics.elapsed_seconds;
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    result["answer"] = std::string(answer);
    result["sessionId"] = std::string(session_id);
    result["metrics"] = std::move(m);
    // The indent of -1 keeps the object on one line, and the replace handler substitutes U+FFFD
    // for invalid UTF-8 where the default handler would throw.
    return result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string result_output(bool json, std::string_view answer, std::string_view session_id,
                          const RunMetrics& metrics) {
    if (json) return result_json(answer, session_id, metrics) + "\n";
    return common::text::show_controls(answer) + "\n";
}

}  // namespace brelk::code::one_shot
