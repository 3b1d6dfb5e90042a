// Usage statistics on the desktop: the query as written, the report as read,
// and the rates the desktop derives from the counters.
#include "brelk/tov_contracts/usage_records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "parity.hpp"

namespace brelk::desktop {
namespace {

using namespace std::chrono_literals;
using tov::codec::Decimal;

template <class T>
T read_usage(std::string_view json) {
    const auto value = TovWebJsonContext::Read<T>(json);
    EXPECT_TRUE(value && *value) << (value ? "null" : value.error().message);
    return value && *value ? **value : T{};
}

TEST(DesktopUsageRecords, QueriesEastAndWestAsWritten) {
    tov::UsageQuery east;
    east.time_zone_offset_minutes = 60;
    EXPECT_EQ(
        TovWebJsonContext::Write(east),
        R"({"range":"7d","project":null,"provider":null,"model":null,"source":null,"timeZoneOffsetMinutes":60})");
    tov::UsageQuery west;
    west.range = "30d";
    west.project = "/home/u/Proj";
    west.provider = "openai";
    west.model = "gpt";
    west.time_zone_offset_minutes = -300;
    EXPECT_EQ(
        TovWebJsonContext::Write(west),
        R"({"range":"30d","project":"/home/u/Proj","provider":"openai","model":"gpt","source":null,)"
        R"("timeZoneOffsetMinutes":-300})");
    EXPECT_EQ(read_usage<tov::UsageQuery>("{}"), tov::UsageQuery{});
}

TEST(DesktopUsageRecords, AnEmptyReportHasItsDefaults) {
    const auto report = read_usage<tov::UsageReport>("{}");
    EXPECT_EQ(report.range, "7d");
    EXPECT_EQ(report.bucket_granularity, "day");
    EXPECT_EQ(report.summary, tov::UsageSummary{});
    EXPECT_TRUE(report.timeline.empty());
    EXPECT_TRUE(report.models.empty());
    EXPECT_TRUE(report.sources.empty());
    EXPECT_TRUE(report.available_providers.empty());
    EXPECT_TRUE(report.available_models.empty());
}

TEST(DesktopUsageRecords, CountersAndCostsAsRead) {
    // Keys named after derived members are skipped, in any letter case.
    const auto row = read_usage<tov::ModelUsageRow>(
        R"({"inputTokens":1000,"cachedInputTokens":400,"outputTokens":50,"totalTokens":7,"TotalTokens":7,)"
        R"("UNCACHEDINPUTTOKENS":1,"cacheTokenRate":0.9,"requests":"5000000000","costUsd":"0.1"})");
    EXPECT_EQ(row.total_tokens(), 1050);
    EXPECT_EQ(row.uncached_input_tokens(), 600);
    EXPECT_DOUBLE_EQ(row.cache_token_rate(), 0.4);
    EXPECT_EQ(row.requests, 5000000000);
    EXPECT_EQ(row.cost_usd, Decimal::parse("0.1"));
    EXPECT_EQ(row.provider, "");
    EXPECT_FALSE(row.last_used_utc);

    EXPECT_EQ(read_usage<tov::UsageSummary>(R"({"costUsd":0.1})").cost_usd, Decimal::parse("0.10"));
    EXPECT_EQ(read_usage<tov::SourceUsageRow>(R"({"costUsd":"1.50"})").cost_usd,
              Decimal::parse("1.5"));
    for (const char* json : {R"({"costUsd":null})", R"({"requests":null})", R"({"costUsd":"x"})"}) {
        EXPECT_FALSE(TovWebJsonContext::Read<tov::UsageSummary>(json)) << json;
    }
    EXPECT_FALSE(TovWebJsonContext::Read<tov::UsageBucket>(R"({"startUtc":null})"));
}

struct UsageCounters {
    std::int64_t requests, cache_hits, input, cached, output, elapsed;
};

template <class T>
T usage_with(const UsageCounters& c) {
    T v;
    v.requests = c.requests;
    v.cache_hit_requests = c.cache_hits;
    v.input_tokens = c.input;
    v.cached_input_tokens = c.cached;
    v.output_tokens = c.output;
    if constexpr (requires { v.total_elapsed_ms; }) v.total_elapsed_ms = c.elapsed;
    return v;
}

TEST(DesktopUsageRecords, DerivedRates) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        UsageCounters counters;
        std::int64_t uncached, total;
        double turn_rate, token_rate, avg_ms;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0},
        {{4, 3, 1000, 250, 10, 1000}, 750, 1010, 0.75, 0.25, 250},
        {{1, 1, 100, 300, 0, 5}, 0, 100, 1, 1, 5},           // more cached than input
        {{0, 2, 0, 0, 0, 500}, 0, 0, 0, 0, 0},               // no turns: no division
        {{-1, 2, -5, 3, 1, -500}, 0, -4, 0, 0, 0},           // nothing at or below zero divides
        {{2, 5, 100, -50, 0, 3}, 150, 100, 2.5, -0.5, 1.5},  // no bounds but the token rate's upper
                                                             // one
        {{1, 0, kMax, kMin, kMax, 0}, kMax, kMax, 0, -1, 0},  // sums saturate
        {{1, 0, kMin, kMax, kMin, 0}, 0, kMin, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.counters.input) + " in, " +
                     ::testing::PrintToString(c.counters.cached) + " cached");
        const auto summary = usage_with<tov::UsageSummary>(c.counters);
        const auto model = usage_with<tov::ModelUsageRow>(c.counters);
        const auto bucket = usage_with<tov::UsageBucket>(c.counters);
        const auto source = usage_with<tov::SourceUsageRow>(c.counters);
        for (const auto& [uncached, total, turn, token] :
             {std::tuple{summary.uncached_input_tokens(), summary.total_tokens(),
                         summary.cache_turn_hit_rate(), summary.cache_token_rate()},
              std::tuple{model.uncached_input_tokens(), model.total_tokens(),
                         model.cache_turn_hit_rate(), model.cache_token_rate()},
              std::tuple{bucket.uncached_input_tokens(), bucket.total_tokens(),
                         bucket.cache_turn_hit_rate(), bucket.cache_token_rate()},
              std::tuple{source.uncached_input_tokens(), source.total_tokens(),
                         source.cache_turn_hit_rate(), source.cache_token_rate()}}) {
            EXPECT_EQ(uncached, c.uncached);
            EXPECT_EQ(total, c.total);
            EXPECT_DOUBLE_EQ(turn, c.turn_rate);
            EXPECT_DOUBLE_EQ(token, c.token_rate);
        }
        EXPECT_DOUBLE_EQ(summary.avg_elapsed_ms(), c.avg_ms);
        EXPECT_DOUBLE_EQ(model.avg_elapsed_ms(), c.avg_ms);
    }
}

TEST(DesktopUsageRecords, DerivedMembersAreNeverWritten) {
    auto summary = usage_with<tov::UsageSummary>({4, 3, 1000, 250, 10, 1000});
    for (const std::string& json : {TovWebJsonContext::Write(summary), [&] {
                                        std::string host;
                                        tov::UsageReport report;
                                        report.summary = summary;
                                        report.serialize(host);
                                        return host;
                                    }()}) {
        for (const char* key : {"uncached", "totalTokens", "Rate", "avgElapsed"}) {
            EXPECT_EQ(json.find(key), std::string::npos) << key << " in " << json;
        }
    }
}

TEST(DesktopUsageRecords, FullySetRecordsCrossBothWays) {
    const tov::codec::UtcTime at{std::chrono::sys_days{2025y / 3 / 1} + 23h};
    tov::UsageReport report;
    report.range = "all";
    report.bucket_granularity = "week";
    report.summary = usage_with<tov::UsageSummary>({4, 3, 1000, 250, 10, 1000});
    report.summary.cost_usd = *Decimal::parse("0.1230");
    report.summary.costed_requests = 3;
    report.summary.distinct_sessions = 2;
    report.summary.distinct_models = 1;
    auto bucket = usage_with<tov::UsageBucket>({1, 1, 5000000000, 2, 3, 4});
    bucket.start_utc = at;
    bucket.cost_usd = *Decimal::parse("12.5");
    report.timeline = {bucket, tov::UsageBucket{}};
    auto model = usage_with<tov::ModelUsageRow>({1, 0, 1, 0, 1, 1});
    model.provider = "openai";
    model.model = "gpt";
    model.costed_requests = 1;
    model.last_used_utc = at;
    report.models = {model};
    auto source = usage_with<tov::SourceUsageRow>({2, 1, 3, 1, 4, 0});
    source.source = "flow_session";
    report.sources = {source};
    report.available_providers = {"openai", "anthropic"};
    report.available_models = {"gpt"};
    testing::expect_parity(report);

    tov::UsageQuery query{"24h", "/p", "openai", "gpt", "hook", -720};
    testing::expect_parity(query);
}

}  // namespace
}  // namespace brelk::desktop
