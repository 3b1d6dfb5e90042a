/*
 * Turns chart sizes, usage records and scales into rectangles and points, without painting or
 * keeping state between calls. A timeline starts from a TimelineFrame, and its bars, line points,
 * hit tests and axis labels derive from that frame's plot and slot width, so what is drawn and
 * what the pointer hits agree. The model breakdown takes its horizontal layout from ModelColumns
 * and its rows from ModelRowTop and ModelRowAt, which must share one pitch. PlaceTooltip works
 * from text sizes measured beforehand.
 */
#include "chart_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace brelk::desktop::ChartGeometry {
namespace {

// Clamps into [low, max(low, high)]: the lower bound wins when the range is empty.
double Hold(double value, double low, double high) {
    // std::clamp is undefined when its upper bound is below the lower one, so the upper bound is
    // raised first. A range of 50 to 30 becomes 50 to 50 and gives 50.
    return std::clamp(value, low, std::max(low, high));
}

}  // namespace

TimelineFrame TimelineFrame::For(QSizeF size, double left, std::size_t buckets) {
    // The plot keeps at least 10 by 10 pixels however small the chart is, so the slot width stays
    // above zero for the division in HitIndex. A height of 210 gives a plot from y 10 to 186.
    return {QRectF(left, 10, std::max(10.0, size.width() - left - 12),
                   std::max(10.0, size.height() - 34)),
            buckets};
}

double TimelineFrame::SlotWidth() const {
    // Without buckets the whole plot counts as one slot, which avoids dividing by zero.
    return Count == 0 ? Plot.width() : Plot.width() / static_cast<double>(Count);
}

double TimelineFrame::SlotLeft(std::size_t i) const {
    return Plot.left() + static_cast<double>(i) * SlotWidth();
}

double TimelineFrame::SlotCentre(std::size_t i) const { return SlotLeft(i) + SlotWidth() / 2; }

int TimelineFrame::HitIndex(QPointF point) const {
    if (Count == 0) return -1;
    if (point.x() < Plot.left() || point.x() > Plot.right() || point.y() < Plot.top() ||
        point.y() > Plot.bottom()) {
        return -1;
    }
    // The right edge belongs to the plot but divides to Count, one past the last slot, so the
    // index is clamped. With 14 slots of 20 pixels, an offset of 280 gives 14 and becomes 13.
    const auto i = static_cast<long long>((point.x() - Plot.left()) / SlotWidth());
    return static_cast<int>(std::clamp<long long>(i, 0, static_cast<long long>(Count) - 1));
}

QPointF TimelineFrame::TooltipAnchor(QPointF pointer) const {
    // Only y is held; x passes through unchanged, so the tooltip follows the pointer sideways.
    return {pointer.x(), std::clamp(pointer.y(), Plot.top(), Plot.bottom())};
}

double TimelineFrame::AxisLabelX(std::size_t i, double labelWidth) const {
    return Hold(SlotCentre(i) - labelWidth / 2, Plot.left(), Plot.right() - labelWidth);
}

bool TimelineDraws(QSizeF size) { return size.width() >= 20 && size.height() >= 20; }

BarSpan TokenBar(const TimelineFrame& frame, std::size_t i) {
    const double s = frame.SlotWidth();
    // A slot of 20 gets a gap of 4.8 and a bar of 15.2 that starts 2.4 in. In a slot of 1 the bar
    // is still 2 wide and starts half a pixel before the slot, overlapping its neighbours.
    const double gap = std::clamp(s * 0.24, 1.5, 8.0);
    const double width = std::max(2.0, s - gap);
    return {frame.SlotLeft(i) + (s - width) / 2, width};
}

std::vector<FilledRect> TokenSegments(const tov::UsageBucket& bucket, double top,
                                      const TimelineFrame& frame, std::size_t i) {
    std::vector<FilledRect> segments;
    if (bucket.total_tokens() <= 0) return segments;
    const auto bar = TokenBar(frame, i);
    double base = frame.Plot.bottom();
    const std::pair<std::int64_t, ChartFill> parts[] = {
        {bucket.cached_input_tokens, ChartFill::Cached},
        {bucket.uncached_input_tokens(), ChartFill::Uncached},
        {bucket.output_tokens, ChartFill::Output}};
    for (const auto& [value, fill] : parts) {
        if (value <= 0) continue;
        // Needs a `top` above 0. The minimum height keeps tiny values visible: 1 of 1000 on a plot
        // of 176 would be 0.176 high and becomes 1. A stack with such slivers therefore stands
        // slightly taller than its total on the scale.
        const double h = std::max(1.0, static_cast<double>(value) / top * frame.Plot.height());
        segments.push_back({QRectF(bar.Left, base - h, bar.Width, h), fill, 0});
        base -= h;
    }
    return segments;
}

std::vector<std::vector<QPointF>> SeriesRuns(std::span<const tov::UsageBucket> buckets,
                                             const SeriesValue& value, const TimelineFrame& frame) {
    std::vector<std::vector<QPointF>> runs;
    std::vector<QPointF> run;
    // Closes the current run, if it has points. The clear after the move matters because a
    // moved-from vector has no guaranteed content, and the next run must start empty.
    const auto flush = [&] {
        if (!run.empty()) runs.push_back(std::move(run));
        run.clear();
    };
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const auto v = value(buckets[i]);
        if (!v) {
            flush();
            continue;
        }
        // NaN has to be caught before the clamp, which would let it through into the point's y. It
        // is drawn as 0, whereas a bucket without a value breaks the line.
        const double rate = std::isnan(*v) ? 0.0 : std::clamp(*v, 0.0, 1.0);
        run.emplace_back(frame.SlotCentre(i), frame.Plot.bottom() - rate * frame.Plot.height());
    }
    flush();
    return runs;
}

ModelColumns ModelColumns::For(double width) {
    // At a width of 480 the label takes 144, the value 105.6 and the bar the remaining 206.4, from
    // x 156. The lower limits and gaps need 279; below that the bar stays at 40 and the value
    // column still ends at 277, even past the chart's edge.
    ModelColumns c;
    c.Label = std::clamp(width * 0.3, 120.0, 230.0);
    c.Value = std::clamp(width * 0.22, 95.0, 150.0);
    c.Bar = std::max(40.0, width - (c.Label + 12) - c.Value - 12);
    c.BarLeft = c.Label + 12;
    c.ValueLeft = c.BarLeft + c.Bar + 10;
    return c;
}

double ModelChartHeight(std::size_t models) {
    if (models == 0) return 48;
    // The 12 is split by ModelRowTop into 6 above the first row and 6 below the last. Four models
    // give 156.
    return static_cast<double>(std::min(models, UsageChartModel::kMaxModelRows)) * kModelRowPitch +
           12;
}

double ModelRowTop(std::size_t i) { return 6 + kModelRowPitch * static_cast<double>(i); }

int ModelRowAt(double y, std::size_t rows) {
    const double row =
        std::trunc((y - 6) / kModelRowPitch);  // toward zero: every y under 42 is row 0
    // Heights between -30 and 6 truncate to minus zero, which is not below 0, so they count as row
    // 0. The range is checked on the double, before the cast to int.
    if (row < 0 || row >= static_cast<double>(rows)) return -1;
    return static_cast<int>(row);
}

bool ModelChartDraws(QSizeF size) { return size.width() >= 40 && size.height() >= 20; }

std::vector<FilledRect> ModelBar(const tov::ModelUsageRow& row, UsageChartModel::ModelMetric metric,
                                 double scale, const ModelColumns& columns, double rowTop) {
    using UsageChartModel::ModelMetric;
    const double x0 = columns.BarLeft;
    const double w = columns.Bar;
    std::vector<FilledRect> parts;
    if (metric == ModelMetric::Cache) {
        parts.push_back({QRectF(x0, rowTop + 9, w, 6), ChartFill::Track, 3});
        parts.push_back({QRectF(x0, rowTop + 18, w, 6), ChartFill::Track, 3});
        // The cache metric shows two rates that already run from 0 to 1, so `scale` is not used
        // here: the turn hit rate above, the token rate below.
        const double t = std::clamp(row.cache_turn_hit_rate(), 0.0, 1.0) * w;
        if (t > 0)
            parts.push_back({QRectF(x0, rowTop + 9, std::max(2.0, t), 6), ChartFill::Cached, 3});
        const double c = std::clamp(row.cache_token_rate(), 0.0, 1.0) * w;
        if (c > 0)
            parts.push_back({QRectF(x0, rowTop + 18, std::max(2.0, c), 6), ChartFill::Share, 3});
        return parts;
    }
    parts.push_back({QRectF(x0, rowTop + 9, w, 16), ChartFill::Track, 4});
    if (metric == ModelMetric::Cost) {
        const double v = row.cost_usd.to_double() / scale * w;
        // If cost and scale are both 0, the division gives NaN, which fails this test and leaves
        // the bare track.
        if (v > 0)
            parts.push_back({QRectF(x0, rowTop + 9, std::max(2.0, v), 16), ChartFill::Cost, 4});
        return parts;
    }
    std::vector<std::pair<double, ChartFill>> pieces;
    if (metric == ModelMetric::Requests) {
        pieces = {
            {static_cast<double>(row.cache_hit_requests), ChartFill::Cached},
            {static_cast<double>(std::max<std::int64_t>(0, row.requests - row.cache_hit_requests)),
             ChartFill::Uncached}};
    } else {
        pieces = {{static_cast<double>(row.cached_input_tokens), ChartFill::Cached},
                  {static_cast<double>(row.uncached_input_tokens()), ChartFill::Uncached},
                  {static_cast<double>(row.output_tokens), ChartFill::Output}};
    }
    double x = x0;
    for (const auto& [value, fill] : pieces) {
        const double p = value / scale * w;
        // Written as a negation so that NaN from 0 / 0 is skipped as well as zero and negative
        // widths.
        if (!(p > 0)) continue;
        parts.push_back({QRectF(x, rowTop + 9, std::max(1.5, p), 16), fill, 0});
        x += p;  // the next part starts at this part's exact width, over a widened sliver
    }
    return parts;
}

TooltipPlacement PlaceTooltip(QRectF bounds, QPointF anchor, QSizeF title,
                              std::span<const QSizeF> lines) {
    double widest = title.width();
    double height = title.height() + 14;
    if (!lines.empty()) {
        // Each line below adds its height and 2, but the last needs no gap after it, so the 4
        // under the title is reduced by 2. A title of 15 and two lines of 13 give 61: 7 + 15 + 4 +
        // 13 + 2 + 13 + 7.
        height += 4 - 2;
        for (const auto& line : lines) {
            widest = std::max(widest, line.width());
            height += line.height() + 2;
        }
    }
    const double width = widest + 20;
    double x = anchor.x() + 12;
    // In bounds 400 wide, a box of 100 at anchor 350 would end at 462, past 396, so it moves to x
    // 238. The hold that follows keeps the left edge visible when neither side has room.
    if (x + width > bounds.right() - 4) x = anchor.x() - width - 12;
    x = Hold(x, bounds.left() + 4, bounds.right() - width - 4);
    const double y = Hold(anchor.y() - height / 2, bounds.top() + 4, bounds.bottom() - height - 4);

    TooltipPlacement placement{QRectF(x, y, width, height), QPointF(x + 10, y + 7), {}};
    double next = y + 7 + title.height() + 4;
    for (const auto& line : lines) {
        placement.Lines.emplace_back(x + 10, next);
        next += line.height() + 2;
    }
    return placement;
}

}  // namespace brelk::desktop::ChartGeometry
