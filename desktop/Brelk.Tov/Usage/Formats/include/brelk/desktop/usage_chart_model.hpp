#pragma once

// What the usage charts show, before any drawing: the scale of the token bars
// and its grid labels, which buckets carry an x-axis label, the rows of the
// model breakdown in their metric's order with their value and share texts,
// the two cache-hit series and every tooltip's title and lines.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/desktop/usage_format.hpp"
#include "brelk/tov_contracts/usage_records.hpp"

namespace brelk::desktop::UsageChartModel {

// A round scale maximum at or above x: 1, 2 or 5 times a power of ten (7 gives
// 10, 1001 gives 2000, 0.3 gives 0.5); 1 for nothing or less.
double NiceMax(double x);

// The top of the token scale: NiceMax of the largest bucket total, at least 1.
double TokenScaleTop(std::span<const tov::UsageBucket> buckets);
// The grid labels of the token chart from the baseline up: the quarters of
// `top` as whole numbers (ties to even) in the token format.
std::array<std::string, 5> TokenGridLabels(double top, const UsageFormat& format);

// The buckets that carry an x-axis label: every step-th from the first, the
// step chosen so that about one label stands in each 64 pixels of the plot.
std::vector<std::size_t> AxisLabelIndices(std::size_t buckets, double plotWidth);

struct Tooltip {
    std::string Title;
    std::vector<std::string> Lines;

    friend bool operator==(const Tooltip&, const Tooltip&) = default;
};

// A bucket of the token timeline: its totals, cached, uncached, output, cache
// hits and, when it cost something, its cost.
Tooltip TokenTooltip(const tov::UsageBucket& bucket, std::string_view granularity,
                     const UsageFormat& format);
// A bucket of the cache-hit timeline: both rates, or that it had no requests.
Tooltip CacheTooltip(const tov::UsageBucket& bucket, std::string_view granularity,
                     const UsageFormat& format);

// The values of the cache-hit series: the turn-hit rate of a bucket with
// requests, the cached input share of a bucket with input; none otherwise.
std::optional<double> TurnHitValue(const tov::UsageBucket& bucket);
std::optional<double> CachedShareValue(const tov::UsageBucket& bucket);

// What the model breakdown orders, scales and shows by; an unknown text is tokens.
enum class ModelMetric { Tokens, Requests, Cache, Cost };
ModelMetric MetricOf(std::string_view metric);

// The rows a model breakdown shows: at most ten, by the metric's key and then
// its second key, both descending, ties in the host's order; the scale maximum
// and the sum are taken over those rows.
struct ModelRows {
    std::vector<std::size_t> Indices;  // into the models, in the order shown
    double Scale = 1;
    double Sum = 0;
};
inline constexpr std::size_t kMaxModelRows = 10;
ModelRows OrderedRows(std::span<const tov::ModelUsageRow> models, ModelMetric metric);

// A row's value text ("1.5M", "42", "75%", "$0.50" or "—") and its share text
// ("33.3%", "3/4", or empty).
std::string ModelValueText(const tov::ModelUsageRow& row, ModelMetric metric,
                           const UsageFormat& format);
std::string ModelShareText(const tov::ModelUsageRow& row, ModelMetric metric, double sum,
                           const UsageFormat& format);
// A model row: its name and provider, tokens, cache hits, cached share, latency
// and, when some request carried a price, its cost.
Tooltip ModelTooltip(const tov::ModelUsageRow& row, const UsageFormat& format);

// Short descriptions for assistive technology.
std::string TimelineDescription(std::span<const tov::UsageBucket> buckets,
                                const UsageFormat& format);
// The cache chart's: its intervals and the highest share of turns that hit the cache.
std::string CacheTimelineDescription(std::span<const tov::UsageBucket> buckets,
                                     const UsageFormat& format);
std::string ModelsDescription(std::size_t models);

}  // namespace brelk::desktop::UsageChartModel
