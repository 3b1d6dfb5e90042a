#pragma once

// The animated mark of the preparation screen: five nodes joined by four connections on a
// 200 x 242 drawing, which light up one after another while bright pulses run along the
// connections. `cycle` (0 to 1) is the position in the 3.8-second cycle; the theme animates it.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QQuickPaintedItem>
#include <optional>
#include <utility>

class QPainter;

namespace brelk::desktop::theme {

struct LoadingMarkMath {
    static constexpr double cycle_seconds = 3.8;
    static constexpr double width = 200;
    static constexpr double height = 242;

    // The opacity (0-255) of a node's glow at phase p (seconds into its cycle).
    static int node_glow(double p);
    // The part of a connection the pulse covers at phase p, as fractions from its start, or
    // nothing while no pulse runs on it.
    static std::optional<std::pair<double, double>> pulse_span(double p);
};

class LoadingMarkPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double cycle READ cycle WRITE setCycle NOTIFY cycleChanged FINAL)

  public:
    explicit LoadingMarkPainter(QQuickItem* parent = nullptr);

    double cycle() const { return cycle_; }
    void setCycle(double cycle);

    void paint(QPainter* painter) override;
    // Draws the mark at `cycle` into a painter whose coordinates are the 200 x 242 drawing.
    void draw(QPainter& painter, double cycle);

  signals:
    void cycleChanged();

  private:
    struct NodePaint {
        QColor light, middle, dark, edge;
    };
    void draw_node(QPainter& painter, QPointF centre, double side, const NodePaint& paint,
                   double phase);
    const QImage& shadow(double side, QColor colour);

    double cycle_ = 0;
    QHash<QString, QImage> shadows_;
};

}  // namespace brelk::desktop::theme
