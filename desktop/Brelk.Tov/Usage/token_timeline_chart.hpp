#pragma once

// Stacked token bars per time bucket: cached input, uncached input and output
// from the baseline up, on a round scale with five grid lines, and a tooltip
// of the hovered bucket's figures.

#include "timeline_chart.hpp"

namespace brelk::desktop {

class TokenTimelineChart : public brelk::desktop::TimelineChart {
    Q_OBJECT
    QML_NAMED_ELEMENT(TokenTimelineChartItem)

  public:
    static constexpr double kLeftMargin = 52;

    explicit TokenTimelineChart(QQuickItem* parent = nullptr);

    static void Render(QPainter& painter, QSizeF size, const TimelineState& state,
                       const UsageFormat& format);

  protected:
    void RenderChart(QPainter& painter, QSizeF size, const TimelineState& state) const override;
};

}  // namespace brelk::desktop
