#pragma once

// Where the usage charts put things, without painting: the timeline frame
// (plot area, slots, hit testing, axis label and tooltip anchors), the token
// bars, the runs of the cache-hit series, the model breakdown's columns, rows
// and bars, and the tooltip box. Pixels of the chart's own coordinates,
// origin at its top-left corner.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "brelk/desktop/usage_chart_model.hpp"
#include "brelk/tov_contracts/usage_records.hpp"

namespace brelk::desktop::ChartGeometry {

// The fixed fills of the charts (ChartDrawing holds their colours).
enum class ChartFill { Cached, Uncached, Output, Share, Cost, Track };

// The frame both timelines share: a plot with `left` pixels for the scale's
// labels, 12 to the right, 10 above and 24 below for the axis labels, cut
// into one equal slot per bucket.
struct TimelineFrame {
    QRectF Plot;
    std::size_t Count = 0;

    static TimelineFrame For(QSizeF size, double left, std::size_t buckets);

    double SlotWidth() const;
    double SlotLeft(std::size_t i) const;
    double SlotCentre(std::size_t i) const;
    // The bucket under a point of the plot (its edges included), else -1.
    int HitIndex(QPointF point) const;
    // Where a bucket's tooltip points: the pointer, held inside the plot's height.
    QPointF TooltipAnchor(QPointF pointer) const;
    // The left of an axis label under slot i: centred, kept inside the plot.
    double AxisLabelX(std::size_t i, double labelWidth) const;
};

// Whether a chart of this size draws at all.
bool TimelineDraws(QSizeF size);

// The horizontal extent of the token bar in slot i: a gap of a quarter of the
// slot (1.5 to 8) split on both sides, at least 2 wide.
struct BarSpan {
    double Left = 0;
    double Width = 0;
};
BarSpan TokenBar(const TimelineFrame& frame, std::size_t i);

struct FilledRect {
    QRectF Rect;
    ChartFill Fill;
    double Radius = 0;

    friend bool operator==(const FilledRect&, const FilledRect&) = default;
};
// The stacked segments of bucket i (cached, uncached, output from the baseline
// up) on a scale of `top`; a non-empty segment is at least 1 high.
std::vector<FilledRect> TokenSegments(const tov::UsageBucket& bucket, double top,
                                      const TimelineFrame& frame, std::size_t i);

// The runs of a series: consecutive buckets with a value, each point at its
// slot's centre and the value (clamped into 0 to 1) up the plot.
using SeriesValue = std::function<std::optional<double>(const tov::UsageBucket&)>;
std::vector<std::vector<QPointF>> SeriesRuns(std::span<const tov::UsageBucket> buckets,
                                             const SeriesValue& value, const TimelineFrame& frame);

// The model breakdown's columns at a width: label, bar and value.
struct ModelColumns {
    double Label = 0;
    double Value = 0;
    double Bar = 0;
    double BarLeft = 0;
    double ValueLeft = 0;

    static ModelColumns For(double width);
};
inline constexpr double kModelRowPitch = 36;
// The height a model breakdown asks for: 48 without models, else a row per model (ten at most)
// and 12.
double ModelChartHeight(std::size_t models);
double ModelRowTop(std::size_t i);
// The row under a height, or -1 outside the rows.
int ModelRowAt(double y, std::size_t rows);
bool ModelChartDraws(QSizeF size);
// The track and filled parts of a row's bar on the scale for the metric.
std::vector<FilledRect> ModelBar(const tov::ModelUsageRow& row, UsageChartModel::ModelMetric metric,
                                 double scale, const ModelColumns& columns, double rowTop);

// The tooltip box beside its anchor (to its left when it would leave the
// bounds on the right), held 4 inside the bounds, and where its texts stand.
struct TooltipPlacement {
    QRectF Box;
    QPointF Title;
    std::vector<QPointF> Lines;
};
TooltipPlacement PlaceTooltip(QRectF bounds, QPointF anchor, QSizeF title,
                              std::span<const QSizeF> lines);

}  // namespace brelk::desktop::ChartGeometry
