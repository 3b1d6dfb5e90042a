// Field tables of the usage report.
#include "brelk/tov_contracts/usage_records.hpp"

#include <algorithm>
#include <limits>

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

// Counters come from the host's store: sums saturate instead of wrapping.
std::int64_t saturated_sum(std::int64_t a, std::int64_t b) noexcept {
    // Addition can overflow only when both operands have the same sign, so the sign of b alone
    // tells which limit was passed. The maximum plus 1 stays at the maximum, and the minimum plus
    // -1 at the minimum.
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

// Input 100 with 30 cached gives 70, while 30 with 100 cached gives 0 instead of a negative count.
// If the subtraction overflows, a negative cached value means the true result was too large, so it
// becomes the maximum; otherwise it was far below zero and becomes 0.
std::int64_t uncached(std::int64_t input, std::int64_t cached) noexcept {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(input, cached, &out))
        return cached < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    return std::max<std::int64_t>(out, 0);
}

// A whole of zero or less gives 0.0, which avoids dividing by zero for a period without requests.
// The casts come before the division, as integer division would turn 3 of 4 into 0 instead of
// 0.75.
double share(std::int64_t part, std::int64_t whole) noexcept {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// Caps the rate when the store reports more cached tokens than input: 120 of 100 gives 1.0, not
// 1.2.
double token_share(std::int64_t cached, std::int64_t input) noexcept {
    return std::min(share(cached, input), 1.0);
}

using codec::field;

// Only stored counters are listed. The rates, totals and averages are computed by methods below
// and have no entry, so this table does not write them.
constexpr codec::Field kUsageSummary[] = {
    field<&UsageSummary::requests>("requests"),
    field<&UsageSummary::cache_hit_requests>("cacheHitRequests"),
    field<&UsageSummary::input_tokens>("inputTokens"),
    field<&UsageSummary::cached_input_tokens>("cachedInputTokens"),
    field<&UsageSummary::output_tokens>("outputTokens"),
    field<&UsageSummary::cost_usd>("costUsd"),
    field<&UsageSummary::costed_requests>("costedRequests"),
    field<&UsageSummary::total_elapsed_ms>("totalElapsedMs"),
    field<&UsageSummary::distinct_sessions>("distinctSessions"),
    field<&UsageSummary::distinct_models>("distinctModels"),
};
constexpr codec::RecordSpec kUsageSummarySpec{"UsageSummary", kUsageSummary};

constexpr codec::Field kUsageBucket[] = {
    field<&UsageBucket::start_utc>("startUtc"),
    field<&UsageBucket::requests>("requests"),
    field<&UsageBucket::cache_hit_requests>("cacheHitRequests"),
    field<&UsageBucket::input_tokens>("inputTokens"),
    field<&UsageBucket::cached_input_tokens>("cachedInputTokens"),
    field<&UsageBucket::output_tokens>("outputTokens"),
    field<&UsageBucket::cost_usd>("costUsd"),
    field<&UsageBucket::total_elapsed_ms>("totalElapsedMs"),
};
constexpr codec::RecordSpec kUsageBucketSpec{"UsageBucket", kUsageBucket};

constexpr codec::Field kModelUsageRow[] = {
    field<&ModelUsageRow::provider>("provider"),
    field<&ModelUsageRow::model>("model"),
    field<&ModelUsageRow::requests>("requests"),
    field<&ModelUsageRow::cache_hit_requests>("cacheHitRequests"),
    field<&ModelUsageRow::input_tokens>("inputTokens"),
    field<&ModelUsageRow::cached_input_tokens>("cachedInputTokens"),
    field<&ModelUsageRow::output_tokens>("outputTokens"),
    field<&ModelUsageRow::cost_usd>("costUsd"),
    field<&ModelUsageRow::costed_requests>("costedRequests"),
    field<&ModelUsageRow::total_elapsed_ms>("totalElapsedMs"),
    field<&ModelUsageRow::last_used_utc>("lastUsedUtc"),
};
constexpr codec::RecordSpec kModelUsageRowSpec{"ModelUsageRow", kModelUsageRow};

constexpr codec::Field kSourceUsageRow[] = {
    field<&SourceUsageRow::source>("source"),
    field<&SourceUsageRow::requests>("requests"),
    field<&SourceUsageRow::cache_hit_requests>("cacheHitRequests"),
    field<&SourceUsageRow::input_tokens>("inputTokens"),
    field<&SourceUsageRow::cached_input_tokens>("cachedInputTokens"),
    field<&SourceUsageRow::output_tokens>("outputTokens"),
    field<&SourceUsageRow::cost_usd>("costUsd"),
};
constexpr codec::RecordSpec kSourceUsageRowSpec{"SourceUsageRow", kSourceUsageRow};

constexpr codec::Field kUsageReport[] = {
    field<&UsageReport::range>("range"),
    field<&UsageReport::bucket_granularity>("bucketGranularity"),
    field<&UsageReport::summary>("summary"),
    field<&UsageReport::timeline>("timeline"),
    field<&UsageReport::models>("models"),
    field<&UsageReport::sources>("sources"),
    field<&UsageReport::available_providers>("availableProviders"),
    field<&UsageReport::available_models>("availableModels"),
};
// Supplies a seven-day range with daily buckets as starting values. The two strings belong
// together: change the range and the bucket size may need to change as well.
void desktop_defaults(UsageReport& v) {
    v.range = "7d";
    v.bucket_granularity = "day";
}
// The defaults function is passed to the spec as a template argument, so its signature must keep
// taking a UsageReport by reference.
constexpr codec::RecordSpec kUsageReportSpec{"UsageReport", kUsageReport,
                                             codec::defaults<UsageReport, &desktop_defaults>};

}  // namespace

// Gives four record types the same arithmetic without a common base class, so each must have
// members with exactly these names. Input 1000, cached 400 and output 200 give 600 uncached, 1200
// in total and a token rate of 0.4. Cached tokens are treated as part of the input, so the total
// does not add them again. The turn rate counts requests instead: 2 hits in 8 requests give 0.25.
#define BRELK_USAGE_RATES(Type)                                 \
    std::int64_t Type::uncached_input_tokens() const noexcept { \
        return uncached(input_tokens, cached_input_tokens);     \
    }                                                           \
    std::int64_t Type::total_tokens() const noexcept {          \
        return saturated_sum(input_tokens, output_tokens);      \
    }                                                           \
    double Type::cache_turn_hit_rate() const noexcept {         \
        return share(cache_hit_requests, requests);             \
    }                                                           \
    double Type::cache_token_rate() const noexcept {            \
        return token_share(cached_input_tokens, input_tokens);  \
    }
// A type listed here must declare all four methods in its class, or the definitions do not
// compile. The macro is undefined right after the list to keep it out of later code.
BRELK_USAGE_RATES(UsageSummary)
BRELK_USAGE_RATES(UsageBucket)
BRELK_USAGE_RATES(ModelUsageRow)
BRELK_USAGE_RATES(SourceUsageRow)
#undef BRELK_USAGE_RATES

double UsageSummary::avg_elapsed_ms() const noexcept { return share(total_elapsed_ms, requests); }
// A mean per request: 1500 ms over 3 requests gives 500.0, and a row without requests gives 0.0.
// It stays outside the macro because the bucket and source tables do not both carry an elapsed
// time.
double ModelUsageRow::avg_elapsed_ms() const noexcept { return share(total_elapsed_ms, requests); }

BRELK_TOV_CODEC_NESTED(UsageSummary, kUsageSummarySpec)
BRELK_TOV_CODEC_NESTED(UsageBucket, kUsageBucketSpec)
BRELK_TOV_CODEC_NESTED(ModelUsageRow, kModelUsageRowSpec)
BRELK_TOV_CODEC_NESTED(SourceUsageRow, kSourceUsageRowSpec)
BRELK_TOV_CODEC_RECORD(UsageReport, kUsageReportSpec)

}  // namespace brelk::tov
