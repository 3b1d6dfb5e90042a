/*
 * Supplies the colours, pens and text and tooltip drawing that the charts share. Text measures a
 * string once and returns a ChartText, whose size serves for layout and which can then be drawn
 * from its top left corner. DrawTooltip uses this to measure all its texts first, has
 * ChartGeometry place them, and paints last. The drawing functions leave their pen, brush and font
 * set on the painter.
 */
#include "chart_drawing.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <vector>

#include "fonts.hpp"

namespace brelk::desktop::ChartDrawing {
namespace {

// Eight-digit strings start with the alpha value: #1F4263FF is #4263FF at 31/255, about 12 %
// opaque.
QColor Hex(const char* argb) { return QColor::fromString(QLatin1String(argb)); }

QPen Pen(const QColor& colour, double width, bool round = false, QList<qreal> dashes = {}) {
    QPen pen(colour, width, Qt::SolidLine, round ? Qt::RoundCap : Qt::FlatCap,
             round ? Qt::RoundJoin : Qt::MiterJoin);
    pen.setMiterLimit(10);
    // With a width of 2, {4, 3} means dashes of 8 and gaps of 6, before round caps extend each
    // dash.
    if (!dashes.isEmpty()) pen.setDashPattern(dashes);  // lengths in pen widths, a dash first
    return pen;
}

QString WithoutTrailingBlanks(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

}  // namespace

QColor Fill(ChartGeometry::ChartFill fill) {
    using ChartGeometry::ChartFill;
    switch (fill) {
        case ChartFill::Cached:
            return Hex("#2DD4BF");
        case ChartFill::Uncached:
            return Hex("#4263FF");
        case ChartFill::Output:
            return Hex("#FB923C");
        case ChartFill::Share:
            return Hex("#96A6FF");
        case ChartFill::Cost:
            return Hex("#F5BB40");
        // Track shares the final return, which also gives a colour to a value outside the enum.
        case ChartFill::Track:
            break;
    }
    return Hex("#0D1018");
}

QColor HoverFill() { return Hex("#1F4263FF"); }
QColor TitleText() { return Hex("#E6E9F2"); }
QColor DetailText() { return Hex("#7E879B"); }
QColor TooltipBackground() { return Hex("#F2131824"); }
QColor AreaFill() { return Hex("#262DD4BF"); }
QPen GridPen() { return Pen(Hex("#242B3A"), 1); }
QPen BaselinePen() { return Pen(Hex("#364056"), 1); }
QPen TooltipBorderPen() { return Pen(Hex("#47536A"), 1); }
QPen HitLinePen() { return Pen(Fill(ChartGeometry::ChartFill::Cached), 2, true); }
QPen ShareLinePen() { return Pen(Fill(ChartGeometry::ChartFill::Share), 2, true, {4, 3}); }
QPen HoverLinePen() { return Pen(Hex("#557E879B"), 1, false, {3, 3}); }

void ChartText::Draw(QPainter& painter, QPointF topLeft) const {
    painter.setFont(Font);
    painter.setPen(Colour);
    // drawText takes the baseline at this point, so the ascent is added to turn a top edge into a
    // baseline.
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + Ascent), Content);
}

ChartText Text(const QString& text, double pixelSize, const QColor& colour, int weight,
               double maxWidth) {
    ChartText out;
    out.Font = theme::Fonts::interfaceFont(pixelSize, weight);
    const QFontMetricsF metrics(out.Font);
    // A negative maxWidth means no limit, while zero or more shortens the text with an ellipsis.
    out.Content = maxWidth >= 0 ? metrics.elidedText(text, Qt::ElideRight, maxWidth) : text;
    out.Colour = colour;
    // Trailing blanks stay in Content but are not measured, so they do not widen the layout.
    out.Width = metrics.horizontalAdvance(WithoutTrailingBlanks(out.Content));
    out.Height = metrics.height();
    out.Ascent = metrics.ascent();
    return out;
}

void FillRect(QPainter& painter, const QRectF& rect, const QColor& colour, double radius) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    if (radius > 0) {
        painter.drawRoundedRect(rect, radius, radius);
    } else {
        painter.drawRect(rect);
    }
}

void FillRect(QPainter& painter, const ChartGeometry::FilledRect& rect) {
    FillRect(painter, rect.Rect, Fill(rect.Fill), rect.Radius);
}

void DrawTooltip(QPainter& painter, QRectF bounds, QPointF anchor, const QString& title,
                 const QStringList& lines) {
    const auto heading = Text(title, 12, TitleText(), 600);
    std::vector<ChartText> texts;
    std::vector<QSizeF> sizes;
    // texts and sizes are filled in step, so placement.Lines[i] below belongs to texts[i].
    for (const auto& line : lines) {
        texts.push_back(Text(line, 11, DetailText(), 400));
        sizes.push_back(texts.back().Size());
    }
    const auto placement = ChartGeometry::PlaceTooltip(bounds, anchor, heading.Size(), sizes);
    painter.setPen(TooltipBorderPen());
    painter.setBrush(TooltipBackground());
    // The box is painted before the texts, which its nearly opaque background would otherwise
    // hide.
    painter.drawRoundedRect(placement.Box, 5, 5);
    heading.Draw(painter, placement.Title);
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i].Draw(painter, placement.Lines[i]);
}

}  // namespace brelk::desktop::ChartDrawing
