// The test probe brelk-tov-json: `computed RECORD` and `board-age CREATED NOW`.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "probe_process.hpp"

namespace brelk::desktop {
namespace {

using testing::run_tov_json_probe;

TEST(DesktopDerivedProbe, ComputedMembersOfEachRecord) {
    // For the first UsageSummary: 1000 - 400 = 600 uncached, 1000 + 50 = 1050 in total despite the
    // sent 1, 3 / 4 = 0.75, 400 / 1000 = 0.4 and 500 / 4 = 125. UsageBucket has more cached than
    // input tokens, so uncached stops at 0 and the rate at 1. Zero requests give 0, not a division
    // error. A sent isDirect is likewise ignored, and a blank target is not direct.
    const struct {
        const char* record;
        const char* input;
        const char* output;
    } cases[] = {
        {"PeerMessage", R"({"isDirect":true,"toSessionId":"   "})", R"({"isDirect":false})"},
        {"PeerMessage", R"({"toSessionId":"s1"})", R"({"isDirect":true})"},
        {"UsageSummary",
         R"({"requests":4,"cacheHitRequests":3,"inputTokens":1000,"cachedInputTokens":400,"outputTokens":50,)"
         R"("totalTokens":1,"totalElapsedMs":"500"})",
         R"({"uncachedInputTokens":600,"totalTokens":1050,"cacheTurnHitRate":0.75,"cacheTokenRate":0.4,"avgElapsedMs":125})"},
        {"UsageBucket", R"({"inputTokens":10,"cachedInputTokens":20})",
         R"({"uncachedInputTokens":0,"totalTokens":10,"cacheTurnHitRate":0,"cacheTokenRate":1})"},
        {"ModelUsageRow", "{}",
         R"({"uncachedInputTokens":0,"totalTokens":0,"cacheTurnHitRate":0,"cacheTokenRate":0,"avgElapsedMs":0})"},
        {"SourceUsageRow", R"({"requests":8,"cacheHitRequests":2})",
         R"({"uncachedInputTokens":0,"totalTokens":0,"cacheTurnHitRate":0.25,"cacheTokenRate":0})"},
        {"UsageSummary", "null", "null"},
    };
    for (const auto& c : cases) {
        const auto done = run_tov_json_probe({"computed", c.record}, c.input);
        EXPECT_EQ(done.exit_code, 0) << c.record << ": " << done.err;
        // The probe ends its output with one line break, which the table leaves out.
        EXPECT_EQ(done.out, std::string(c.output) + "\n") << c.record << " " << c.input;
    }

    const auto bad = run_tov_json_probe({"computed", "UsageSummary"}, R"({"costUsd":null})");
    EXPECT_EQ(bad.exit_code, 1);
    // Byte 15 is the last letter of null in this input, so the position points at the end of the
    // refused value.
    EXPECT_EQ(bad.err, "invalid type: null, expected a decimal at $.costUsd, line 1, byte 15\n");
    // Exit code 1 means the data could not be read. Code 2 means the call itself was wrong: a
    // record without computed members, or no record at all.
    EXPECT_EQ(run_tov_json_probe({"computed", "BoardEntry"}, "{}").exit_code, 2);
    EXPECT_EQ(run_tov_json_probe({"computed"}).exit_code, 2);
}

TEST(DesktopDerivedProbe, BoardAges) {
    // The last row counts dates without a time: 366 days through leap year 2024, 31 for January
    // and 3 more make 400. The second row is 10:00 UTC on both sides, so its age is zero.
    const struct {
        const char* created;
        const char* now;
        const char* label;
    } cases[] = {
        {"2025-03-01T12:00:00Z", "2025-03-01T12:00:59.9Z", "<1m"},
        {"2025-03-01T12:00:00+02:00", "2025-03-01T10:00:00Z", "<1m"},  // one instant, two offsets
        {"2025-03-01T12:00:00Z", "2025-03-01T12:01:00Z", "1m"},
        {"2025-03-01T12:00:00Z", "2025-03-01T13:59:59Z", "1h"},
        {"2025-03-01T12:00:00Z", "2025-03-02T12:00:00+00:00", "1d"},
        {"2025-03-02T00:00:00Z", "2025-03-01T00:00:00Z", "<1m"},
        {"2024-01-01", "2025-02-04", "400d"},
    };
    for (const auto& c : cases) {
        const auto done = run_tov_json_probe({"board-age", c.created, c.now});
        EXPECT_EQ(done.exit_code, 0) << done.err;
        EXPECT_EQ(done.out, std::string(c.label) + "\n") << c.created << " .. " << c.now;
    }
    const auto bad =
        run_tov_json_probe({"board-age", "2025-02-30T00:00:00Z", "2025-03-01T00:00:00Z"});
    // February 30 has the right shape but is no date, so it is a data error with code 1. A missing
    // second time is a usage error with code 2.
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_FALSE(bad.err.empty());
    EXPECT_EQ(run_tov_json_probe({"board-age", "2025-03-01"}).exit_code, 2);
}

}  // namespace
}  // namespace brelk::desktop
