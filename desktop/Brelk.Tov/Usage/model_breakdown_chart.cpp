/*
 * Draws the model breakdown from a snapshot of the item's properties. Setters store a value,
 * signal the change and request a repaint; paint then hands State and the current format to the
 * static Render, which reads no members. Render and HitIndex both order the rows through
 * OrderedRows, so a row index means the same model in drawing and in hovering as long as both use
 * the same metric.
 */
#include "model_breakdown_chart.hpp"

#include <QPainter>

#include "brelk/common/text.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/usage_chart_model.hpp"
#include "chart_drawing.hpp"
#include "chart_geometry.hpp"
#include "usage_culture.hpp"

namespace brelk::desktop {

namespace geometry = ChartGeometry;
using UsageChartModel::ModelMetric;

ModelBreakdownChart::ModelBreakdownChart(QQuickItem* parent)
    : UsageChart(ToQString(TovText::Get(tov_keys::UsageByModel)), parent) {
    setImplicitWidth(480);
    setImplicitHeight(geometry::ModelChartHeight(0));
}

void ModelBreakdownChart::setModels(const QList<tov::ModelUsageRow>& models) {
    // Equal data returns early, without signals or a repaint.
    if (models == models_) return;
    models_ = models;
    setImplicitHeight(geometry::ModelChartHeight(static_cast<std::size_t>(models_.size())));
    emit modelsChanged();
    emit summaryChanged();
    update();
}

void ModelBreakdownChart::setMetric(const QString& metric) {
    if (metric == metric_) return;
    metric_ = metric;  // the rows are ordered afresh; the hovered index stays
    // The summary depends only on the number of models, so summaryChanged is not emitted here.
    emit metricChanged();
    update();
}

QString ModelBreakdownChart::summary() const {
    return ToQString(UsageChartModel::ModelsDescription(static_cast<std::size_t>(models_.size())));
}

ModelBreakdownState ModelBreakdownChart::State() const {
    // The span points into models_ without copying, so the state must be used before the list
    // changes or the item goes away.
    return {std::span(models_.constData(), models_.size()), metric_, hoveredIndex(), pointer()};
}

void ModelBreakdownChart::paint(QPainter* painter) {
    Render(*painter, size(), State(), CurrentUsageFormat());
}

int ModelBreakdownChart::HitIndex(QPointF position) const {
    // Only y decides the row, so the pointer may be over the name, the bar or the value.
    const auto rows = UsageChartModel::OrderedRows(
        State().Models, UsageChartModel::MetricOf(metric_.toStdString()));
    return geometry::ModelRowAt(position.y(), rows.Indices.size());
}

void ModelBreakdownChart::Render(QPainter& painter, QSizeF size, const ModelBreakdownState& state,
                                 const UsageFormat& format) {
    if (!geometry::ModelChartDraws(size)) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const auto metric = UsageChartModel::MetricOf(state.Metric.toStdString());
    const auto rows = UsageChartModel::OrderedRows(state.Models, metric);
    if (rows.Indices.empty()) return;

    const auto columns = geometry::ModelColumns::For(size.width());
    for (std::size_t i = 0; i < rows.Indices.size(); ++i) {
        // Position i on screen is not the position in Models; Indices translates between them.
        const auto& row = state.Models[rows.Indices[i]];
        const double y = geometry::ModelRowTop(i);
        if (static_cast<int>(i) == state.Hovered) {
            // The highlight is 34 high on a pitch of 36, which leaves 2 pixels between rows. It is
            // painted before the row's texts and bar so that it lies beneath them.
            ChartDrawing::FillRect(painter, QRectF(0, y, size.width(), 34),
                                   ChartDrawing::HoverFill(), 4);
        }
        ChartDrawing::Text(ToQString(row.model), 12, ChartDrawing::TitleText(), 600, columns.Label)
            .Draw(painter, {4, y + 3});
        if (!common::text::is_blank(row.provider)) {
            ChartDrawing::Text(ToQString(row.provider), 11, ChartDrawing::DetailText(), 400,
                               columns.Label)
                .Draw(painter, {4, y + 18});
        }
        // The order of the parts matters: the track comes first, and each later piece covers the
        // excess of a widened one before it.
        for (const auto& part : geometry::ModelBar(row, metric, rows.Scale, columns, y)) {
            ChartDrawing::FillRect(painter, part);
        }
        const auto value =
            ChartDrawing::Text(ToQString(UsageChartModel::ModelValueText(row, metric, format)), 12,
                               ChartDrawing::TitleText(), 600);
        // Right-aligned by the measured width, 4 inside the column. With a column from 372.4,
        // 105.6 wide, a text of 40 starts at 434.
        value.Draw(painter, {columns.ValueLeft + columns.Value - value.Width - 4, y + 3});
        const auto share_text = UsageChartModel::ModelShareText(row, metric, rows.Sum, format);
        if (!share_text.empty()) {
            const auto share =
                ChartDrawing::Text(ToQString(share_text), 11, ChartDrawing::DetailText(), 400);
            share.Draw(painter, {columns.ValueLeft + columns.Value - share.Width - 4, y + 18});
        }
    }
    // Drawn after the rows so that the box lies over them. The range is checked again because the
    // hovered index can outlast a change to a shorter list.
    if (state.Hovered >= 0 && static_cast<std::size_t>(state.Hovered) < rows.Indices.size()) {
        const auto tooltip = UsageChartModel::ModelTooltip(
            state.Models[rows.Indices[static_cast<std::size_t>(state.Hovered)]], format);
        QStringList lines;
        for (const auto& line : tooltip.Lines) lines << ToQString(line);
        ChartDrawing::DrawTooltip(painter, QRectF(QPointF(0, 0), size), state.Pointer,
                                  ToQString(tooltip.Title), lines);
    }
}

}  // namespace brelk::desktop
