/*
 * Keeps a timeline's buckets and granularity and asks for a repaint when either changes. A paint
 * gathers them with the hovered index and the pointer into a TimelineState and hands that to the
 * subclass's RenderChart. Hit testing builds its own frame from the item's size, left margin and
 * bucket count, so a subclass has to draw with the same margin it gave the constructor, or the
 * hover lands on the wrong bucket. The TimelineDrawing functions are pieces for a subclass's
 * drawing.
 */
#include "timeline_chart.hpp"

#include <QPainter>

#include "chart_drawing.hpp"
#include "usage_culture.hpp"

namespace brelk::desktop {

TimelineChart::TimelineChart(double leftMargin, QString heading, QQuickItem* parent)
    : UsageChart(std::move(heading), parent), left_(leftMargin) {}

void TimelineChart::setBuckets(const QList<tov::UsageBucket>& buckets) {
    if (buckets == buckets_) return;
    buckets_ = buckets;  // the hovered index stays; one past the list draws no tooltip
    emit bucketsChanged();
    emit summaryChanged();
    update();
}

// The summary is described from the buckets without the granularity, so summaryChanged is not
// emitted here.
void TimelineChart::setGranularity(const QString& granularity) {
    if (granularity == granularity_) return;
    granularity_ = granularity;
    emit granularityChanged();
    update();
}

QString TimelineChart::summary() const {
    return ToQString(UsageChartModel::TimelineDescription(
        std::span(buckets_.constData(), buckets_.size()), CurrentUsageFormat()));
}

// The span points into buckets_ without copying, so a state must not be kept past the next
// setBuckets.
TimelineState TimelineChart::State() const {
    return {std::span(buckets_.constData(), buckets_.size()), granularity_, hoveredIndex(),
            pointer()};
}

void TimelineChart::paint(QPainter* painter) { RenderChart(*painter, size(), State()); }

int TimelineChart::HitIndex(QPointF position) const {
    return ChartGeometry::TimelineFrame::For(size(), left_,
                                             static_cast<std::size_t>(buckets_.size()))
        .HitIndex(position);
}

namespace TimelineDrawing {

void DrawAxisLabels(QPainter& painter, const ChartGeometry::TimelineFrame& frame,
                    const TimelineState& state, const UsageFormat& format) {
    const auto granularity = state.Granularity.toStdString();
    // The step between labels follows the chart's width up to the plot's right edge, not the
    // plot's own width: charts of one width label the same buckets whatever their left margin.
    for (const auto i :
         UsageChartModel::AxisLabelIndices(state.Buckets.size(), frame.Plot.right())) {
        const auto label = ChartDrawing::Text(
            ToQString(format.BucketAxisLabel(state.Buckets[i].start_utc, granularity)), 11,
            ChartDrawing::DetailText(), 400);
        label.Draw(painter, {frame.AxisLabelX(i, label.Width), frame.Plot.bottom() + 6});
    }
}

void DrawTooltip(QPainter& painter, QSizeF size, const ChartGeometry::TimelineFrame& frame,
                 const TimelineState& state, const UsageChartModel::Tooltip& tooltip) {
    QStringList lines;
    for (const auto& line : tooltip.Lines) lines << ToQString(line);
    ChartDrawing::DrawTooltip(painter, QRectF(QPointF(0, 0), size),
                              frame.TooltipAnchor(state.Pointer), ToQString(tooltip.Title), lines);
}

// The label ends `gap` before the plot and is centred on the line: with the plot's left edge at
// 52, a gap of 8 and a text 30 wide and 14 high, it starts at x = 14, 7 above y.
void DrawGridLine(QPainter& painter, const ChartGeometry::TimelineFrame& frame, double y,
                  bool baseline, const QString& label, double gap) {
    painter.setPen(baseline ? ChartDrawing::BaselinePen() : ChartDrawing::GridPen());
    painter.drawLine(QPointF(frame.Plot.left(), y), QPointF(frame.Plot.right(), y));
    const auto text = ChartDrawing::Text(label, 11, ChartDrawing::DetailText(), 400);
    text.Draw(painter, {frame.Plot.left() - text.Width - gap, y - text.Height / 2});
}

}  // namespace TimelineDrawing

}  // namespace brelk::desktop
