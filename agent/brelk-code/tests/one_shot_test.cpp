/*
 * Checks what a one-shot run prints at its end. Meter totals go through metrics_of, which decides
 * whether token counts are complete and a cost is known, and then into result_json or
 * result_output. The JSON is compared as text, so key order and number format are part of the
 * contract.
 */
#include "brelk/code/one_shot.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace brelk::code::one_shot {
namespace {

using Totals = session::meter::Meter::Totals;

TEST(OneShotResult, JsonKeysInOrderOnOneLine) {
    Totals totals;
    totals.calls = 2;
    totals.cache_hit_calls = 1;
    totals.input_tokens = 120;
    totals.cached_input_tokens = 64;
    totals.output_tokens = 9;
    totals.cost_usd = 0.25;
    totals.cost_estimated = true;
    totals.active = std::chrono::seconds(3) + std::chrono::milliseconds(500);
    // The turn count comes from the argument 4, not from the 2 metered calls. The invalid byte
    // 0xff in the answer becomes U+FFFD, written as EF BF BD, and 3 s plus 500 ms becomes 3.5.
    const auto json =
        result_json("done \xff", "0123456789abcdef0123456789abcdef", metrics_of(totals, 4));
    EXPECT_EQ(
        json,
        "{\"answer\":\"done \xEF\xBF\xBD\","
        R"("sessionId":"0123456789abcdef0123456789abcdef","metrics":{"turns":4,)"
        R"("cacheHitTurns":1,"inputTokens":120,"cachedInputTokens":64,"outputTokens":9,)"
        R"("tokensComplete":true,"costUsd":0.25,"costEstimated":true,"elapsedSeconds":3.5}})");
}

TEST(OneShotResult, CostAndTokensNeedAMeteredCall) {
    struct Case {
        std::uint64_t calls;
        bool tokens_complete;
        bool cost_complete;
        bool want_tokens;
        bool want_cost;
    };
    // With 0 calls both results are withheld although both flags are true, since nothing was
    // measured. With calls, each flag acts alone: {3, false, true} has incomplete tokens but still
    // a cost. The cost is 1.5 in each row, so a missing one comes from the rule and not from an
    // empty total.
    for (const auto& c : {Case{0, true, true, false, false}, Case{1, true, true, true, true},
                          Case{3, false, true, false, true}, Case{3, true, false, true, false}}) {
        Totals totals;
        totals.calls = c.calls;
        totals.tokens_complete = c.tokens_complete;
        totals.cost_complete = c.cost_complete;
        totals.cost_usd = 1.5;
        const auto m = metrics_of(totals, 0);
        EXPECT_EQ(m.tokens_complete, c.want_tokens) << c.calls;
        EXPECT_EQ(m.cost_usd.has_value(), c.want_cost) << c.calls;
    }
    // An unknown cost is written as null; the key stays in the output.
    const auto json = result_json("a", "b", metrics_of(Totals{}, 0));
    EXPECT_NE(json.find(R"("tokensComplete":false,"costUsd":null,)"), std::string::npos) << json;
}

TEST(OneShotResult, HumanOutputIsTheAnswerLine) {
    // Without JSON the id and the metrics are dropped and a newline is added to the answer.
    EXPECT_EQ(result_output(false, "The answer.", "id", RunMetrics{}), "The answer.\n");
    EXPECT_EQ(result_output(true, "x", "id", RunMetrics{}).back(), '\n');
}

}  // namespace
}  // namespace brelk::code::one_shot
