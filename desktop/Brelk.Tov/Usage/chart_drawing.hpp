#pragma once

// What the three usage charts draw with: their fixed colours and pens (they do
// not follow the theme), text in the embedded Inter, and the tooltip box.
//
//     const auto label = ChartDrawing::Text("14:00", 11, ChartDrawing::DetailText(), 400);
//     label.Draw(painter, {x, y});            // top-left of the text's box
//     ChartDrawing::DrawTooltip(painter, bounds, anchor, title, lines);

#include <QColor>
#include <QFont>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "chart_geometry.hpp"

class QPainter;

namespace brelk::desktop::ChartDrawing {

QColor Fill(ChartGeometry::ChartFill fill);
QColor HoverFill();
QColor TitleText();
QColor DetailText();
QColor TooltipBackground();
QColor AreaFill();
QPen GridPen();
QPen BaselinePen();
QPen TooltipBorderPen();
QPen HitLinePen();
QPen ShareLinePen();
QPen HoverLinePen();

// One line of text laid out in Inter: its width leaves out trailing white
// space; a text wider than a maximum width is cut with an ellipsis.
struct ChartText {
    QString Content;
    QFont Font;
    QColor Colour;
    double Width = 0;
    double Height = 0;
    double Ascent = 0;

    QSizeF Size() const { return {Width, Height}; }
    void Draw(QPainter& painter, QPointF topLeft) const;
};
ChartText Text(const QString& text, double pixelSize, const QColor& colour, int weight,
               double maxWidth = -1);

// A rectangle filled with a colour, rounded when the radius is above 0, without outline.
void FillRect(QPainter& painter, const ChartGeometry::FilledRect& rect);
void FillRect(QPainter& painter, const QRectF& rect, const QColor& colour, double radius);

// A tooltip box near `anchor`, inside `bounds`: the title in 12 px semi-bold, each line in 11 px.
void DrawTooltip(QPainter& painter, QRectF bounds, QPointF anchor, const QString& title,
                 const QStringList& lines);

}  // namespace brelk::desktop::ChartDrawing
