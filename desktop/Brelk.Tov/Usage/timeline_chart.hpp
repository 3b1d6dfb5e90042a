#pragma once

// The frame both usage timelines share: a custom-drawn item over a list of
// usage buckets and their granularity ("hour", "day" or "week") that tracks
// the bucket under the pointer, labels the x axis and shows a tooltip for the
// hovered bucket. TokenTimelineChart and CacheHitTimelineChart draw the rest.

#include <QList>
#include <QPointF>
#include <QString>
#include <span>

#include "brelk/desktop/usage_chart_model.hpp"
#include "brelk/tov_contracts/usage_records.hpp"
#include "chart_geometry.hpp"
#include "usage_chart.hpp"
#include "usage_chart_series.hpp"

namespace brelk::desktop {

// What a timeline draws from: everything but its size.
struct TimelineState {
    std::span<const tov::UsageBucket> Buckets;
    QString Granularity = QStringLiteral("day");
    int Hovered = -1;
    QPointF Pointer;
};

class TimelineChart : public brelk::desktop::UsageChart {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(brelk::desktop::UsageBucketSeries buckets READ bucketSeries WRITE setBucketSeries
                   NOTIFY bucketsChanged FINAL)
    Q_PROPERTY(
        QString granularity READ granularity WRITE setGranularity NOTIFY granularityChanged FINAL)

  public:
    const QList<tov::UsageBucket>& buckets() const { return buckets_; }
    void setBuckets(const QList<tov::UsageBucket>& buckets);
    UsageBucketSeries bucketSeries() const { return {buckets_}; }
    void setBucketSeries(const UsageBucketSeries& series) { setBuckets(series.Buckets); }
    const QString& granularity() const { return granularity_; }
    void setGranularity(const QString& granularity);
    QString summary() const override;

    TimelineState State() const;
    void paint(QPainter* painter) override;

  signals:
    void bucketsChanged();
    void granularityChanged();

  protected:
    TimelineChart(double leftMargin, QString heading, QQuickItem* parent);
    virtual void RenderChart(QPainter& painter, QSizeF size, const TimelineState& state) const = 0;
    int HitIndex(QPointF position) const override;

  private:
    double left_;
    QList<tov::UsageBucket> buckets_;
    QString granularity_ = QStringLiteral("day");
};

namespace TimelineDrawing {

// The labels under the plot, for every step-th bucket.
void DrawAxisLabels(QPainter& painter, const ChartGeometry::TimelineFrame& frame,
                    const TimelineState& state, const UsageFormat& format);
// The hovered bucket's tooltip over the whole item.
void DrawTooltip(QPainter& painter, QSizeF size, const ChartGeometry::TimelineFrame& frame,
                 const TimelineState& state, const UsageChartModel::Tooltip& tooltip);
// A grid line and its label left of the plot, `gap` before it.
void DrawGridLine(QPainter& painter, const ChartGeometry::TimelineFrame& frame, double y,
                  bool baseline, const QString& label, double gap);

}  // namespace TimelineDrawing

}  // namespace brelk::desktop
