#pragma once

// The canvas's dotted background: one dot (radius 0.65, centred at 1, 1 of each 16-unit cell)
// per grid cell, following the viewport's location and zoom. The dots are painted once per zoom
// and size onto a sheet a cell larger than the item each way, which a pan only moves (by less
// than a cell); with an opaque background the sheet also paints the canvas's ground.
//
//     FlowGridDots { anchors.fill: parent; viewport: canvas.viewportLocation; zoom:
//     canvas.viewportZoom
//                    background: BrelkPalette.background }

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QPointF>
#include <QQuickItem>
#include <QQuickPaintedItem>

namespace brelk::desktop {

// The dots over the sheet's area, a dot at (1, 1) of every cell of `step` pixels.
class FlowGridSheet final : public QQuickPaintedItem {
  public:
    explicit FlowGridSheet(QQuickItem* parent);

    struct Look {
        double Step = 16;
        double Zoom = 1;
        QColor Dot;
        QColor Background;
        bool operator==(const Look&) const = default;
    };
    void SetLook(const Look& look);
    const Look& CurrentLook() const { return look_; }
    // How many times the dots were painted.
    int Paints() const { return paints_; }

    void paint(QPainter* painter) override;

  private:
    Look look_;
    int paints_ = 0;
};

class FlowGridDots : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QPointF viewport READ viewport WRITE setViewport NOTIFY viewportChanged FINAL)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY backgroundChanged FINAL)

  public:
    explicit FlowGridDots(QQuickItem* parent = nullptr);

    QPointF viewport() const { return viewport_; }
    void setViewport(QPointF value);
    double zoom() const { return zoom_; }
    void setZoom(double value);
    QColor color() const { return color_; }
    void setColor(QColor value);
    QColor background() const { return background_; }
    void setBackground(QColor value);

    // The pixels between two dots at a zoom: a grid cell, doubled until it is 6 pixels or more
    // (far out the cells get too small to tell apart: every second, fourth... keeps its dot).
    static double StepAt(double zoom);
    const FlowGridSheet& Sheet() const { return *sheet_; }

  signals:
    void viewportChanged();
    void zoomChanged();
    void colorChanged();
    void backgroundChanged();

  protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

  private:
    // The sheet's look, size and place for the viewport.
    void Place();

    QPointF viewport_;
    double zoom_ = 1;
    QColor color_ = QColor(0x20, 0x28, 0x3A);
    QColor background_ = Qt::transparent;
    FlowGridSheet* sheet_;
};

}  // namespace brelk::desktop
