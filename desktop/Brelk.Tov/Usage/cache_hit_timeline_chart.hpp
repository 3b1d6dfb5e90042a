#pragma once

// Cache-hit rates per time bucket on a scale of 0 to 100 %: the share of turns
// that hit the cache as a solid line over a filled area, the cached share of
// input as a dashed line; a bucket without a value breaks its line.

#include <QColor>
#include <QPen>

#include "timeline_chart.hpp"

namespace brelk::desktop {

// One series of the chart: its value per bucket, line, dot colour and whether
// the area under each run is filled.
struct SeriesStyle {
    ChartGeometry::SeriesValue Selector;
    QPen Pen;
    QColor DotBrush;
    bool FillArea = false;
};

class CacheHitTimelineChart : public brelk::desktop::TimelineChart {
    Q_OBJECT
    QML_NAMED_ELEMENT(CacheHitTimelineChartItem)

  public:
    static constexpr double kLeftMargin = 44;

    explicit CacheHitTimelineChart(QQuickItem* parent = nullptr);

    // Turn hits first, then the cached input share over them.
    static std::array<SeriesStyle, 2> Series();
    static void Render(QPainter& painter, QSizeF size, const TimelineState& state,
                       const UsageFormat& format);

    QString summary() const override;

  protected:
    void RenderChart(QPainter& painter, QSizeF size, const TimelineState& state) const override;
};

}  // namespace brelk::desktop
