/*
 * Prepares the numbers and texts of the usage charts: axis scales and labels, tooltips, the
 * ranking of models and short descriptions. Time buckets and model rows come in as read-only data,
 * and the figures leave as text through the UsageFormat passed in. For the model chart,
 * OrderedRows comes first, as its Sum is the divisor that ModelShareText expects and its Indices
 * point into the caller's rows. The functions keep no state between calls.
 */
#include "brelk/desktop/usage_chart_model.hpp"

#include <algorithm>
#include <cmath>

#include "brelk/common/text.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "table_text.hpp"

namespace brelk::desktop::UsageChartModel {
namespace {

// An empty value leaves "label: " with its trailing space, which the description functions below
// use as a prefix.
template <std::size_t N>
std::string Line(tov_keys::Key<N> key, std::string_view value) {
    return std::string(TovText::Get(key)).append(": ").append(value);
}

std::string InOut(std::int64_t input, std::int64_t output, const UsageFormat& format) {
    return table_text::Fill(TovText::Get(tov_keys::UsageInOutDetail),
                            {format.Tokens(input), format.Tokens(output)});
}

// "3/4": plain digits, never grouped.
std::string Ratio(std::int64_t part, std::int64_t whole) {
    return std::to_string(part) + "/" + std::to_string(whole);
}

bool Positive(const tov::codec::Decimal& amount) {
    return !amount.is_zero() && !amount.is_negative();
}

struct Keys {
    double First;
    double Second;
};

// Gives the sort keys of a row, larger first. Requests and cost fall back on total tokens to break
// a tie, cache hit rate and tokens on the number of requests. The conversion of the cost to double
// affects ordering only; its text is made from the decimal amount.
Keys KeysOf(const tov::ModelUsageRow& row, ModelMetric metric) {
    const auto total = static_cast<double>(row.total_tokens());
    const auto requests = static_cast<double>(row.requests);
    switch (metric) {
        case ModelMetric::Requests:
            return {requests, total};
        case ModelMetric::Cost:
            return {row.cost_usd.to_double(), total};
        case ModelMetric::Cache:
            return {row.cache_turn_hit_rate(), requests};
        case ModelMetric::Tokens:
            break;
    }
    return {total, requests};
}

}  // namespace

// Rounds up to 1, 2 or 5 times a power of ten: 34,000 has p = 10,000 and f = 3.4, so the result is
// 50,000, while 7 gives 10. Zero, negative values and NaN fail the first test and give 1, which
// keeps them away from the logarithm.
double NiceMax(double x) {
    if (!(x > 0)) return 1;
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    const double f = x / p;
    if (f <= 1) return p;
    if (f <= 2) return p * 2;
    if (f <= 5) return p * 5;
    return p * 10;
}

double TokenScaleTop(std::span<const tov::UsageBucket> buckets) {
    // Starting at 1 gives a usable scale when there are no buckets or they hold no tokens.
    double largest = 1;
    for (const auto& bucket : buckets)
        largest = std::max(largest, static_cast<double>(bucket.total_tokens()));
    return NiceMax(largest);
}

std::array<std::string, 5> TokenGridLabels(double top, const UsageFormat& format) {
    std::array<std::string, 5> labels;
    for (int k = 0; k < 5; ++k) {
        // Labels run from zero at index 0 to the top at index 4 in quarters. Ties go to the even
        // number in the default rounding mode: a top of 5 gives 0, 1, 2, 4 and 5, the middle one
        // from 2.5.
        labels[static_cast<std::size_t>(k)] =
            format.Tokens(static_cast<std::int64_t>(std::nearbyint(top * k * 0.25)));
    }
    return labels;
}

std::vector<std::size_t> AxisLabelIndices(std::size_t buckets, double plotWidth) {
    std::vector<std::size_t> indices;
    if (buckets == 0) return indices;
    // Allows one label per 64 units of width, but at least two; a negative width counts as zero
    // before the cast to an unsigned type.
    const auto maxLabels =
        std::max<std::size_t>(2, static_cast<std::size_t>(std::max(0.0, plotWidth / 64)));
    // Division rounded up, so the labels never exceed maxLabels: 24 buckets at width 300 allow 4
    // labels, the step is 27 / 4 = 6 and the indices are 0, 6, 12 and 18. The last bucket gets a
    // label only if a step lands on it.
    const std::size_t step = std::max<std::size_t>(1, (buckets + maxLabels - 1) / maxLabels);
    for (std::size_t i = 0; i < buckets; i += step) indices.push_back(i);
    return indices;
}

Tooltip TokenTooltip(const tov::UsageBucket& bucket, std::string_view granularity,
                     const UsageFormat& format) {
    Tooltip tip{format.BucketTooltipTitle(bucket.start_utc, granularity), {}};
    tip.Lines.push_back(Line(tov_keys::UsageTotalTokens, format.Tokens(bucket.total_tokens())));
    tip.Lines.push_back(
        Line(tov_keys::UsageCachedInput, format.Tokens(bucket.cached_input_tokens) + " (" +
                                             format.Percent(bucket.cache_token_rate()) + ")"));
    tip.Lines.push_back(
        Line(tov_keys::UsageUncachedInput, format.Tokens(bucket.uncached_input_tokens())));
    tip.Lines.push_back(Line(tov_keys::UsageOutputTokens, format.Tokens(bucket.output_tokens)));
    tip.Lines.push_back(Line(tov_keys::UsageCacheTurnHits,
                             format.Percent(bucket.cache_turn_hit_rate()) + " (" +
                                 Ratio(bucket.cache_hit_requests, bucket.requests) + ")"));
    // A bucket without a positive cost gets no cost line, so the count of 1 passed to Cost never
    // stands for an unpriced amount of zero.
    if (Positive(bucket.cost_usd))
        tip.Lines.push_back(Line(tov_keys::UsageCost, format.Cost(bucket.cost_usd, 1)));
    return tip;
}

Tooltip CacheTooltip(const tov::UsageBucket& bucket, std::string_view granularity,
                     const UsageFormat& format) {
    Tooltip tip{format.BucketTooltipTitle(bucket.start_utc, granularity), {}};
    // Without requests there is no rate to report, so one sentence replaces lines that would read
    // like a real 0%.
    if (bucket.requests == 0) {
        tip.Lines.emplace_back(TovText::Get(tov_keys::UsageNoRequestsInBucket));
        return tip;
    }
    tip.Lines.push_back(Line(tov_keys::UsageCacheTurnHits,
                             format.Percent(bucket.cache_turn_hit_rate()) + " (" +
                                 Ratio(bucket.cache_hit_requests, bucket.requests) + ")"));
    tip.Lines.push_back(Line(tov_keys::UsageCachedInputShare,
                             format.Percent(bucket.cache_token_rate()) + " (" +
                                 format.Tokens(bucket.cached_input_tokens) + " / " +
                                 format.Tokens(bucket.input_tokens) + ")"));
    return tip;
}

std::optional<double> TurnHitValue(const tov::UsageBucket& bucket) {
    // No value differs from a value of 0: the first means that nothing was requested, the second
    // that requests were made and none hit.
    if (bucket.requests <= 0) return std::nullopt;
    return bucket.cache_turn_hit_rate();
}

std::optional<double> CachedShareValue(const tov::UsageBucket& bucket) {
    if (bucket.input_tokens <= 0) return std::nullopt;
    return bucket.cache_token_rate();
}

ModelMetric MetricOf(std::string_view metric) {
    if (metric == "requests") return ModelMetric::Requests;
    if (metric == "cost") return ModelMetric::Cost;
    if (metric == "cache") return ModelMetric::Cache;
    // An unknown metric name falls back to tokens.
    return ModelMetric::Tokens;
}

// Ranks the rows by index without copying or moving them, so the indices are valid only for the
// same span in the same order. Rows equal in both keys keep their incoming order, because the sort
// is stable.
ModelRows OrderedRows(std::span<const tov::ModelUsageRow> models, ModelMetric metric) {
    ModelRows rows;
    rows.Indices.resize(models.size());
    for (std::size_t i = 0; i < models.size(); ++i) rows.Indices[i] = i;
    std::ranges::stable_sort(rows.Indices, [&](std::size_t a, std::size_t b) {
        const auto ka = KeysOf(models[a], metric);
        const auto kb = KeysOf(models[b], metric);
        if (ka.First != kb.First) return ka.First > kb.First;
        return ka.Second > kb.Second;
    });
    // The cut comes before the totals, so Scale and Sum cover only the rows kept and the shares
    // are parts of those, not of all models.
    if (rows.Indices.size() > kMaxModelRows) rows.Indices.resize(kMaxModelRows);

    if (metric == ModelMetric::Cache) {
        // Hit rates are already fractions of 1, and adding them up across models would mean
        // nothing.
        rows.Scale = 1;
        rows.Sum = 1;
        return rows;
    }
    // Keeps Scale above zero when the values are all zero. Costs need a smaller floor, as with 1 a
    // largest cost of $0.25 would still give a scale of 1.
    const double floor = metric == ModelMetric::Cost ? 0.0001 : 1;
    double largest = floor;
    double sum = 0;
    for (const auto i : rows.Indices) {
        const auto& row = models[i];
        const double value = metric == ModelMetric::Requests ? static_cast<double>(row.requests)
                             : metric == ModelMetric::Cost
                                 ? row.cost_usd.to_double()
                                 : static_cast<double>(row.total_tokens());
        largest = std::max(largest, value);
        sum += value;
    }
    rows.Scale = largest;
    rows.Sum = sum;
    return rows;
}

std::string ModelValueText(const tov::ModelUsageRow& row, ModelMetric metric,
                           const UsageFormat& format) {
    switch (metric) {
        case ModelMetric::Requests:
            return format.Count(row.requests);
        case ModelMetric::Cost:
            // The count of priced requests makes an unpriced model read as a dash instead of
            // $0.00.
            return format.Cost(row.cost_usd, row.costed_requests);
        case ModelMetric::Cache:
            return format.Percent(row.cache_turn_hit_rate());
        case ModelMetric::Tokens:
            break;
    }
    return format.Tokens(row.total_tokens());
}

std::string ModelShareText(const tov::ModelUsageRow& row, ModelMetric metric, double sum,
                           const UsageFormat& format) {
    // Comes before the check of sum, because the cache metric shows hits over requests, such as
    // "3/4", and does not use sum.
    if (metric == ModelMetric::Cache) return Ratio(row.cache_hit_requests, row.requests);
    // Prevents a division by zero when the rows hold no usage. Otherwise 30 requests with a sum of
    // 120 give 25%.
    if (sum <= 0) return {};
    switch (metric) {
        case ModelMetric::Requests:
            return format.Percent(static_cast<double>(row.requests) / sum);
        case ModelMetric::Cost:
            return row.costed_requests <= 0 ? std::string()
                                            : format.Percent(row.cost_usd.to_double() / sum);
        default:
            break;
    }
    return format.Percent(static_cast<double>(row.total_tokens()) / sum);
}

Tooltip ModelTooltip(const tov::ModelUsageRow& row, const UsageFormat& format) {
    Tooltip tip;
    tip.Title =
        common::text::is_blank(row.provider) ? row.model : row.model + " \u00B7 " + row.provider;
    tip.Lines.push_back(Line(tov_keys::UsageTotalTokens,
                             format.Tokens(row.total_tokens()) + " (" +
                                 InOut(row.input_tokens, row.output_tokens, format) + ")"));
    tip.Lines.push_back(
        Line(tov_keys::UsageCacheTurnHits, format.Percent(row.cache_turn_hit_rate()) + " (" +
                                               Ratio(row.cache_hit_requests, row.requests) + ")"));
    tip.Lines.push_back(
        Line(tov_keys::UsageCachedInputShare, format.Percent(row.cache_token_rate()) + " (" +
                                                  format.Tokens(row.cached_input_tokens) + ")"));
    tip.Lines.push_back(Line(tov_keys::UsageAvgLatency, format.Duration(row.avg_elapsed_ms())));
    // Decided by the number of priced requests and not by the amount, so a model priced at zero
    // still shows "$0.00". The tooltip of a bucket goes by the amount instead.
    if (row.costed_requests > 0) {
        tip.Lines.push_back(
            Line(tov_keys::UsageCost, format.Cost(row.cost_usd, row.costed_requests)));
    }
    return tip;
}

std::string TimelineDescription(std::span<const tov::UsageBucket> buckets,
                                const UsageFormat& format) {
    // Starting at 0 lets an empty span read "0 intervals" and "up to 0".
    std::int64_t largest = 0;
    for (const auto& bucket : buckets) largest = std::max(largest, bucket.total_tokens());
    return format.Count(static_cast<std::int64_t>(buckets.size())) +
           (buckets.size() == 1 ? " interval" : " intervals") + ", " +
           Line(tov_keys::UsageTotalTokens, "") + "up to " + format.Tokens(largest);
}

std::string CacheTimelineDescription(std::span<const tov::UsageBucket> buckets,
                                     const UsageFormat& format) {
    double highest = 0;
    for (const auto& bucket : buckets) highest = std::max(highest, bucket.cache_turn_hit_rate());
    return format.Count(static_cast<std::int64_t>(buckets.size())) +
           (buckets.size() == 1 ? " interval" : " intervals") + ", " +
           Line(tov_keys::UsageCacheTurnHits, "") + "up to " + format.Percent(highest);
}

std::string ModelsDescription(std::size_t models) {
    return std::to_string(models) + (models == 1 ? " model" : " models");
}

}  // namespace brelk::desktop::UsageChartModel
