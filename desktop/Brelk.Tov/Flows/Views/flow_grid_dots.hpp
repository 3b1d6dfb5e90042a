#pragma once

// The canvas's dotted background: one dot (radius 0.65, centred at 1, 1 of each 16-unit
// cell) per grid cell, following the viewport's location and zoom, painted from one tile.
//
//     FlowGridDots { anchors.fill: parent; viewport: canvas.viewportLocation; zoom: canvas.viewportZoom }

#include <QColor>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace brelk::desktop {

class FlowGridDots : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QPointF viewport READ viewport WRITE setViewport NOTIFY viewportChanged FINAL)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

  public:
    explicit FlowGridDots(QQuickItem* parent = nullptr);

    QPointF viewport() const { return viewport_; }
    void setViewport(QPointF value);
    double zoom() const { return zoom_; }
    void setZoom(double value);
    QColor color() const { return color_; }
    void setColor(QColor value);

    void paint(QPainter* painter) override;

  signals:
    void viewportChanged();
    void zoomChanged();
    void colorChanged();

  private:
    QPointF viewport_;
    double zoom_ = 1;
    QColor color_ = QColor(0x20, 0x28, 0x3A);
};

}  // namespace brelk::desktop
