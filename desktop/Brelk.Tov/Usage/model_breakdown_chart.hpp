#pragma once

// Usage per provider and model: at most ten rows, each with the model's name
// and provider, a bar and the value with its share, ordered and made up by the
// metric ("tokens", "requests", "cache" or "cost"). Hovering a row highlights
// it and shows all of its figures.

#include <QList>
#include <QPointF>
#include <QString>
#include <span>

#include "brelk/desktop/usage_format.hpp"
#include "brelk/tov_contracts/usage_records.hpp"
#include "usage_chart.hpp"
#include "usage_chart_series.hpp"

namespace brelk::desktop {

struct ModelBreakdownState {
    std::span<const tov::ModelUsageRow> Models;
    QString Metric = QStringLiteral("tokens");
    int Hovered = -1;
    QPointF Pointer;
};

class ModelBreakdownChart : public brelk::desktop::UsageChart {
    Q_OBJECT
    QML_NAMED_ELEMENT(ModelBreakdownChartItem)
    Q_PROPERTY(brelk::desktop::ModelUsageSeries models READ modelSeries WRITE setModelSeries NOTIFY
                   modelsChanged FINAL)
    Q_PROPERTY(QString metric READ metric WRITE setMetric NOTIFY metricChanged FINAL)

  public:
    explicit ModelBreakdownChart(QQuickItem* parent = nullptr);

    const QList<tov::ModelUsageRow>& models() const { return models_; }
    void setModels(const QList<tov::ModelUsageRow>& models);
    ModelUsageSeries modelSeries() const { return {models_}; }
    void setModelSeries(const ModelUsageSeries& series) { setModels(series.Models); }
    const QString& metric() const { return metric_; }
    void setMetric(const QString& metric);
    QString summary() const override;

    ModelBreakdownState State() const;
    static void Render(QPainter& painter, QSizeF size, const ModelBreakdownState& state,
                       const UsageFormat& format);
    void paint(QPainter* painter) override;

  signals:
    void modelsChanged();
    void metricChanged();

  protected:
    // The row under the pointer's height, in the order the metric gives.
    int HitIndex(QPointF position) const override;

  private:
    QList<tov::ModelUsageRow> models_;
    QString metric_ = QStringLiteral("tokens");
};

}  // namespace brelk::desktop
