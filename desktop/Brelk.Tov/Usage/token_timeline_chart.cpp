/*
 * Draws the token bars in layers, each over the ones before: grid, hover band, bars, axis labels,
 * tooltip. Render is static and takes what it draws from as arguments, so it needs no item;
 * RenderChart calls it with the current format.
 */
#include "token_timeline_chart.hpp"

#include <QPainter>

#include "brelk/desktop/tov_text.hpp"
#include "chart_drawing.hpp"
#include "usage_culture.hpp"

namespace brelk::desktop {

using ChartGeometry::TimelineFrame;

TokenTimelineChart::TokenTimelineChart(QQuickItem* parent)
    : TimelineChart(kLeftMargin, ToQString(TovText::Get(tov_keys::UsageTokensOverTime)), parent) {}

void TokenTimelineChart::RenderChart(QPainter& painter, QSizeF size,
                                     const TimelineState& state) const {
    Render(painter, size, state, CurrentUsageFormat());
}

void TokenTimelineChart::Render(QPainter& painter, QSizeF size, const TimelineState& state,
                                const UsageFormat& format) {
    if (!ChartGeometry::TimelineDraws(size)) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& buckets = state.Buckets;
    // The margin is the one given to the base constructor, which keeps the drawn slots in line
    // with HitIndex.
    const auto frame = TimelineFrame::For(size, kLeftMargin, buckets.size());
    const double top = UsageChartModel::TokenScaleTop(buckets);

    const auto labels = UsageChartModel::TokenGridLabels(top, format);
    for (std::size_t k = 0; k < labels.size(); ++k) {
        // Line k lies k quarters up from the bottom: in a plot 200 high, k = 1 is 50 above the
        // baseline.
        const double y = frame.Plot.bottom() - frame.Plot.height() * static_cast<double>(k) * 0.25;
        TimelineDrawing::DrawGridLine(painter, frame, y, k == 0, ToQString(labels[k]), 8);
    }
    // An empty list still shows the grid and its scale.
    if (buckets.empty()) return;

    for (std::size_t i = 0; i < buckets.size(); ++i) {
        // The band is filled before this bucket's segments so that the bar stays visible on it.
        if (static_cast<int>(i) == state.Hovered) {
            ChartDrawing::FillRect(
                painter,
                QRectF(frame.SlotLeft(i), frame.Plot.top(), frame.SlotWidth(), frame.Plot.height()),
                ChartDrawing::HoverFill(), 3);
        }
        for (const auto& segment : ChartGeometry::TokenSegments(buckets[i], top, frame, i)) {
            ChartDrawing::FillRect(painter, segment);
        }
    }
    TimelineDrawing::DrawAxisLabels(painter, frame, state, format);
    // Drawn last, so that no bar or axis label covers the tooltip.
    if (state.Hovered >= 0 && static_cast<std::size_t>(state.Hovered) < buckets.size()) {
        const auto& bucket = buckets[static_cast<std::size_t>(state.Hovered)];
        TimelineDrawing::DrawTooltip(
            painter, size, frame, state,
            UsageChartModel::TokenTooltip(bucket, state.Granularity.toStdString(), format));
    }
}

}  // namespace brelk::desktop
