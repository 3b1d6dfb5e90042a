/*
 * Paints two rates per time bucket as lines on a fixed 0 to 100 % grid. RenderChart passes the
 * current usage format to the static Render, which otherwise works from its arguments alone.
 * Render derives the frame from the size and bucket count, and paints in layers: grid, hover line,
 * series, axis labels, tooltip. Since later layers cover earlier ones, the order of these calls
 * matters.
 */
#include "cache_hit_timeline_chart.hpp"

#include <QPainter>
#include <QPolygonF>

#include "brelk/desktop/tov_text.hpp"
#include "chart_drawing.hpp"
#include "usage_culture.hpp"

namespace brelk::desktop {
namespace {

using ChartGeometry::TimelineFrame;

// Changes the painter's pen and brush without restoring them, so whatever is drawn next must set
// its own.
void DrawSeries(QPainter& painter, const TimelineFrame& frame,
                std::span<const tov::UsageBucket> buckets, const SeriesStyle& series) {
    // A run is a stretch of neighbouring buckets that have a value. Drawing each on its own keeps
    // lines and fill from bridging a gap.
    for (const auto& run : ChartGeometry::SeriesRuns(buckets, series.Selector, frame)) {
        if (series.FillArea && run.size() >= 2) {
            QPolygonF area;
            // The outline starts and ends on the plot's bottom edge, so the polygon closes along
            // the baseline.
            area << QPointF(run.front().x(), frame.Plot.bottom());
            for (const auto& point : run) area << point;
            area << QPointF(run.back().x(), frame.Plot.bottom());
            painter.setPen(Qt::NoPen);
            painter.setBrush(ChartDrawing::AreaFill());
            painter.drawPolygon(area);
        }
        painter.setPen(series.Pen);
        // A run of one point draws no line; its dot below is what makes it visible.
        for (std::size_t i = 1; i < run.size(); ++i) painter.drawLine(run[i - 1], run[i]);
        painter.setPen(Qt::NoPen);
        painter.setBrush(series.DotBrush);
        for (const auto& point : run) painter.drawEllipse(point, 3, 3);
    }
}

}  // namespace

CacheHitTimelineChart::CacheHitTimelineChart(QQuickItem* parent)
    : TimelineChart(kLeftMargin, ToQString(TovText::Get(tov_keys::UsageCacheOverTime)), parent) {}

std::array<SeriesStyle, 2> CacheHitTimelineChart::Series() {
    using ChartGeometry::ChartFill;
    // The order is also the paint order: the filled area of the first series would cover the
    // second if they were swapped.
    return {SeriesStyle{UsageChartModel::TurnHitValue, ChartDrawing::HitLinePen(),
                        ChartDrawing::Fill(ChartFill::Cached), true},
            SeriesStyle{UsageChartModel::CachedShareValue, ChartDrawing::ShareLinePen(),
                        ChartDrawing::Fill(ChartFill::Share), false}};
}

QString CacheHitTimelineChart::summary() const {
    return ToQString(UsageChartModel::CacheTimelineDescription(
        std::span(buckets().constData(), buckets().size()), CurrentUsageFormat()));
}

void CacheHitTimelineChart::RenderChart(QPainter& painter, QSizeF size,
                                        const TimelineState& state) const {
    Render(painter, size, state, CurrentUsageFormat());
}

void CacheHitTimelineChart::Render(QPainter& painter, QSizeF size, const TimelineState& state,
                                   const UsageFormat& format) {
    if (!ChartGeometry::TimelineDraws(size)) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& buckets = state.Buckets;
    const auto frame = TimelineFrame::For(size, kLeftMargin, buckets.size());

    for (int k = 0; k <= 4; ++k) {
        // y grows downwards, so heights are subtracted from the bottom: k = 1 puts the 25% line a
        // quarter of the plot height above it.
        const double y = frame.Plot.bottom() - (25.0 * k / 100) * frame.Plot.height();
        TimelineDrawing::DrawGridLine(painter, frame, y, k == 0,
                                      QString::number(25 * k) + QLatin1Char('%'), 6);
    }
    // Without buckets the empty grid and its percent labels still show.
    if (buckets.empty()) return;

    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. An index past the last bucket counts as no hover.
    const bool hovered =
        state.Hovered >= 0 && static_cast<std::size_t>(state.Hovered) < buckets.size();
    if (hovered) {
        const double c = frame.SlotCentre(static_cast<std::size_t>(state.Hovered));
        painter.setPen(ChartDrawing::HoverLinePen());
        painter.drawLine(QPointF(c, frame.Plot.top()), QPointF(c, frame.Plot.bottom()));
    }
    for (const auto& series : Series()) DrawSeries(painter, frame, buckets, series);
    TimelineDrawing::DrawAxisLabels(painter, frame, state, format);
    if (hovered) {
        const auto& bucket = buckets[static_cast<std::size_t>(state.Hovered)];
        TimelineDrawing::DrawTooltip(
            painter, size, frame, state,
            UsageChartModel::CacheTooltip(bucket, state.Granularity.toStdString(), format));
    }
}

}  // namespace brelk::desktop
