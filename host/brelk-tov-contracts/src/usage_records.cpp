// Field tables of the usage report.
#include "brelk/tov_contracts/usage_records.hpp"

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;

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
constexpr codec::RecordSpec kUsageReportSpec{"UsageReport", kUsageReport};

}  // namespace

BRELK_TOV_CODEC_NESTED(UsageSummary, kUsageSummarySpec)
BRELK_TOV_CODEC_NESTED(UsageBucket, kUsageBucketSpec)
BRELK_TOV_CODEC_NESTED(ModelUsageRow, kModelUsageRowSpec)
BRELK_TOV_CODEC_NESTED(SourceUsageRow, kSourceUsageRowSpec)
BRELK_TOV_CODEC_RECORD(UsageReport, kUsageReportSpec)

}  // namespace brelk::tov
