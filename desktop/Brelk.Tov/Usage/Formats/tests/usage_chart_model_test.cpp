/*
 * Pins down the numbers and texts behind the usage charts: axis scales and labels, series values,
 * tooltips, model ranking and spoken descriptions. Rows and buckets come from the Bucket and Model
 * helpers, whose arguments run requests, hits, input, cached, output. For the model list,
 * OrderedRows picks and ranks the rows and returns a Scale and a Sum, and that Sum is then handed
 * to ModelShareText to work out each share.
 */
#include "brelk/desktop/usage_chart_model.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "usage_samples.hpp"

namespace brelk::desktop::UsageChartModel {
namespace {

using tov::codec::Decimal;

using usage_samples::Bucket;
using usage_samples::Model;

// Turns ranked indices back into names so that an expected order is readable. The rows must have
// been made from the same models, because the indices are used unchecked.
std::vector<std::string> Names(std::span<const tov::ModelUsageRow> models, const ModelRows& rows) {
    std::vector<std::string> names;
    for (const auto i : rows.Indices) names.push_back(models[i].model);
    return names;
}

TEST(UsageChartModel, NiceMax) {
    // Values go up to the next 1, 2 or 5 times a power of ten: 12 becomes 20, 250 becomes 500 and
    // 5.01 becomes 10. A value already on such a step, like 1000, stays put. Zero and negative
    // values give 1, so a scale never ends at zero.
    const std::pair<double, double> cases[] = {{7, 10},      {12, 20},   {250, 500}, {1000, 1000},
                                               {1001, 2000}, {0.3, 0.5}, {0, 1},     {-3, 1},
                                               {1, 1},       {5, 5},     {5.01, 10}, {7300, 10000}};
    for (const auto& [x, expected] : cases) EXPECT_DOUBLE_EQ(NiceMax(x), expected) << x;
}

TEST(UsageChartModel, TokenScaleAndGrid) {
    EXPECT_EQ(TokenScaleTop({}), 1);
    const UsageFormat format;
    // The five labels sit at quarters of the top and are whole tokens, so a top of 1 gives 0,
    // 0.25, 0.5, 0.75 and 1, and the labels repeat.
    EXPECT_EQ(TokenGridLabels(1, format), (std::array<std::string, 5>{"0", "0", "0", "1", "1"}));
    const std::vector<tov::UsageBucket> buckets{Bucket(1, 0, 5'000, 0, 2'300),
                                                Bucket(1, 0, 100, 0, 0)};
    // The fullest bucket holds 5,000 + 2,300 = 7,300 tokens, which rounds up to 10,000.
    EXPECT_EQ(TokenScaleTop(buckets), 10'000);
    EXPECT_EQ(TokenGridLabels(10'000, format),
              (std::array<std::string, 5>{"0", "2.5K", "5K", "7.5K", "10K"}));
}

TEST(UsageChartModel, AxisLabelIndices) {
    // Four labels fit here, and 30 / 4 rounded up gives a step of 8 buckets.
    EXPECT_EQ(AxisLabelIndices(30, 300), (std::vector<std::size_t>{0, 8, 16, 24}));
    EXPECT_EQ(AxisLabelIndices(0, 300), (std::vector<std::size_t>{}));
    EXPECT_EQ(AxisLabelIndices(3, 10),
              (std::vector<std::size_t>{0, 2}));  // at least two labels' room
    EXPECT_EQ(AxisLabelIndices(7, 1000), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(UsageChartModel, TokenTooltip) {
    const UsageFormat format;
    // Cached tokens are part of the input: the total is 15,000 + 2,000 = 17K, and the uncached
    // input is 15,000 - 12,000 = 3K.
    const auto tip = TokenTooltip(Bucket(4, 3, 15'000, 12'000, 2'000, "0.25"), "day", format);
    EXPECT_EQ(tip.Title, "5 Mar 2025");
    EXPECT_EQ(tip.Lines, (std::vector<std::string>{
                             "Total tokens: 17K", "Cached input: 12K (80%)", "Uncached input: 3K",
                             "Output: 2K", "Turns hitting cache: 75% (3/4)", "Cost: $0.25"}));
    const auto free = TokenTooltip(Bucket(1'234, 0, 0, 0, 0), "hour", format);
    EXPECT_EQ(free.Title, "5 Mar, 13:00");
    // A zero cost drops the cost line, leaving five of the six.
    EXPECT_EQ(free.Lines.size(), 5u);
    EXPECT_EQ(free.Lines[4], "Turns hitting cache: 0% (0/1234)");
}

TEST(UsageChartModel, CacheTooltip) {
    const UsageFormat format;
    const auto tip = CacheTooltip(Bucket(4, 3, 15'000, 12'000, 0), "week", format);
    EXPECT_EQ(tip.Title, "Week of 5 Mar 2025");
    EXPECT_EQ(tip.Lines, (std::vector<std::string>{"Turns hitting cache: 75% (3/4)",
                                                   "Cached input share: 80% (12K / 15K)"}));
    // Without requests one message replaces both rates, even though the bucket has 500 input
    // tokens.
    EXPECT_EQ(CacheTooltip(Bucket(0, 0, 500, 0, 0), "day", format).Lines,
              (std::vector<std::string>{"No requests in this interval"}));
}

TEST(UsageChartModel, SeriesValues) {
    EXPECT_EQ(TurnHitValue(Bucket(4, 3, 0, 0, 0)), 0.75);
    // A zero divisor gives no value rather than 0, so the chart can leave a gap. The two series
    // are independent: this bucket has no turn rate but does have a cached share of 5 / 10.
    EXPECT_EQ(TurnHitValue(Bucket(0, 0, 10, 5, 0)), std::nullopt);
    EXPECT_EQ(CachedShareValue(Bucket(0, 0, 10, 5, 0)), 0.5);
    EXPECT_EQ(CachedShareValue(Bucket(3, 0, 0, 0, 7)), std::nullopt);
}

TEST(UsageChartModel, RowsOrderedByTheMetric) {
    const std::vector<tov::ModelUsageRow> models{
        Model("a", "p", 5, 0, 100, 0, 0), Model("b", "p", 9, 0, 50, 0, 0),
        Model("c", "p", 9, 0, 300, 0, 0), Model("d", "p", 5, 0, 100, 0, 0)};
    EXPECT_EQ(Names(models, OrderedRows(models, ModelMetric::Tokens)),
              (std::vector<std::string>{"c", "a", "d", "b"}));
    // b and c tie at 9 requests, and c goes first because it has 300 tokens against 50. a and d
    // tie on both counts and keep a before d.
    EXPECT_EQ(Names(models, OrderedRows(models, ModelMetric::Requests)),
              (std::vector<std::string>{"c", "b", "a", "d"}));
    const auto rows = OrderedRows(models, ModelMetric::Tokens);
    // Scale is the largest single value, Sum the total of the listed rows: 300 + 100 + 100 + 50.
    EXPECT_EQ(rows.Scale, 300);
    EXPECT_EQ(rows.Sum, 550);
    EXPECT_EQ(MetricOf("cost"), ModelMetric::Cost);
    // Names are matched by exact case, and one that does not match falls back to Tokens.
    EXPECT_EQ(MetricOf("Cost"), ModelMetric::Tokens);
    EXPECT_EQ(MetricOf("cache"), ModelMetric::Cache);
    EXPECT_EQ(MetricOf("requests"), ModelMetric::Requests);
}

TEST(UsageChartModel, TwelveModelsShowTenAndShareAmongThem) {
    std::vector<tov::ModelUsageRow> models;
    for (int i = 0; i < 12; ++i)
        models.push_back(Model(("m" + std::to_string(i)).c_str(), "", 1, 0, 100 * (i + 1), 0, 0));
    const auto rows = OrderedRows(models, ModelMetric::Tokens);
    ASSERT_EQ(rows.Indices.size(), 10u);
    EXPECT_EQ(rows.Indices.front(), 11u);
    // The sum covers the ten listed rows, 7,500 tokens, so the top model has 1,200 / 7,500 = 16%.
    // Over all twelve models it would be about 15.4%.
    EXPECT_EQ(rows.Sum, 100.0 * (12 + 11 + 10 + 9 + 8 + 7 + 6 + 5 + 4 + 3));
    const UsageFormat format;
    EXPECT_EQ(ModelShareText(models[11], ModelMetric::Tokens, rows.Sum, format), "16%");
}

TEST(UsageChartModel, CostValuesAndShares) {
    const UsageFormat format;
    // The last argument is the number of costed requests. It separates a model that cost nothing,
    // shown as $0.00, from one with no known price, shown as a dash with no share.
    const std::vector<tov::ModelUsageRow> models{Model("priced", "p", 2, 0, 10, 0, 0, "1.5", 2),
                                                 Model("free", "p", 2, 0, 10, 0, 0, "0", 1),
                                                 Model("unpriced", "p", 2, 0, 10, 0, 0, "0", 0)};
    const auto rows = OrderedRows(models, ModelMetric::Cost);
    EXPECT_EQ(rows.Scale, 1.5);
    EXPECT_EQ(ModelValueText(models[0], ModelMetric::Cost, format), "$1.50");
    EXPECT_EQ(ModelShareText(models[0], ModelMetric::Cost, rows.Sum, format), "100%");
    EXPECT_EQ(ModelValueText(models[1], ModelMetric::Cost, format), "$0.00");
    EXPECT_EQ(ModelShareText(models[1], ModelMetric::Cost, rows.Sum, format), "0%");
    EXPECT_EQ(ModelValueText(models[2], ModelMetric::Cost, format), "\u2014");
    EXPECT_EQ(ModelShareText(models[2], ModelMetric::Cost, rows.Sum, format), "");
    // No row with a cost: the scale keeps its floor and no share is shown.
    const std::vector<tov::ModelUsageRow> free{Model("free", "p", 2, 0, 10, 0, 0, "0", 1)};
    const auto none = OrderedRows(free, ModelMetric::Cost);
    EXPECT_EQ(none.Scale, 0.0001);
    EXPECT_EQ(ModelShareText(free[0], ModelMetric::Cost, none.Sum, format), "");
}

TEST(UsageChartModel, CacheValuesOfAModelWithoutRequests) {
    const UsageFormat format;
    // All counters are zero, so each rate and share here would otherwise divide by zero.
    const auto idle = Model("idle", "", 0, 0, 0, 0, 0);
    EXPECT_EQ(ModelValueText(idle, ModelMetric::Cache, format), "0%");
    EXPECT_EQ(ModelShareText(idle, ModelMetric::Cache, 1, format), "0/0");
    EXPECT_EQ(ModelValueText(idle, ModelMetric::Requests, format), "0");
    EXPECT_EQ(ModelShareText(idle, ModelMetric::Requests, 0, format), "");
}

TEST(UsageChartModel, ModelTooltip) {
    const UsageFormat format;
    auto row = Model("gpt-x", "openai", 4, 0, 15'000, 0, 2'300, "0.015", 3);
    row.cache_hit_requests = 3;
    row.cached_input_tokens = 12'000;
    // 5,000 ms over 4 requests is 1,250 ms, shown as 1.3s.
    row.total_elapsed_ms = 5'000;
    const auto tip = ModelTooltip(row, format);
    EXPECT_EQ(tip.Title, "gpt-x \u00B7 openai");
    EXPECT_EQ(tip.Lines,
              (std::vector<std::string>{
                  "Total tokens: 17.3K (In 15K \u00B7 Out 2.3K)", "Turns hitting cache: 75% (3/4)",
                  "Cached input share: 80% (12K)", "Avg latency: 1.3s", "Cost: $0.015"}));
    // A provider of blanks is left out of the title along with its separator, and zero costed
    // requests remove the cost line.
    row.provider = "  ";
    row.costed_requests = 0;
    const auto plain = ModelTooltip(row, format);
    EXPECT_EQ(plain.Title, "gpt-x");
    EXPECT_EQ(plain.Lines.size(), 4u);
}

TEST(UsageChartModel, Descriptions) {
    const UsageFormat format;
    const std::vector<tov::UsageBucket> buckets{Bucket(1, 0, 5'000, 0, 2'300),
                                                Bucket(1, 0, 100, 0, 0)};
    // The peak is the real bucket total, not the rounded scale top of 10,000.
    EXPECT_EQ(TimelineDescription(buckets, format), "2 intervals, Total tokens: up to 7.3K");
    // The cache chart speaks of its own values.
    const std::vector<tov::UsageBucket> hits{Bucket(4, 1, 100, 0, 0), Bucket(4, 3, 100, 0, 0),
                                             Bucket(0, 0, 0, 0, 0)};
    // The bucket without requests has no rate but still counts as an interval.
    EXPECT_EQ(CacheTimelineDescription(hits, format),
              "3 intervals, Turns hitting cache: up to " + format.Percent(0.75));
    EXPECT_EQ(CacheTimelineDescription(std::span(hits).first(1), format),
              "1 interval, Turns hitting cache: up to " + format.Percent(0.25));
    EXPECT_EQ(ModelsDescription(1), "1 model");
    EXPECT_EQ(ModelsDescription(12), "12 models");
}

}  // namespace
}  // namespace brelk::desktop::UsageChartModel
