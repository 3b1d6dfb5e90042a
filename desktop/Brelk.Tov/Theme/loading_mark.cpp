/*
 * Paints one moment of a looping animation in which light travels from the two outer left nodes
 * into the hub and on to the right pair. The cycle fraction is turned into seconds, and each node
 * and connection subtracts its own delay to get a phase, from which the math functions derive a
 * glow opacity or a pulse segment. The background glow is painted first, then the connections,
 * then the nodes, which cover the line ends. Blurred node shadows are made on first use and kept
 * in the item.
 */
#include "loading_mark.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace brelk::desktop::theme {

namespace {

constexpr QPointF node_a{55, 54};
constexpr QPointF node_b{55, 190};
constexpr QPointF hub{55, 121};
constexpr QPointF node_c{145, 54};
constexpr QPointF node_d{145, 190};
constexpr double shadow_blur = 14;

// Three box blurs in a row come close to a Gaussian of the shadow's blur radius.
void blur_alpha(QImage& image, int radius) {
    const int w = image.width();
    const int h = image.height();
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    // One pass blurs along rows or columns with a running sum, so the work per pixel does not grow
    // with the radius.
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> uchar& {
                // Byte 3 of a 32-bit pixel is its alpha on a little-endian machine. The colour
                // bytes are left alone, which suits the black shape drawn by shadow(), where they
                // are zero.
                return horizontal ? image.scanLine(o)[i * 4 + 3] : image.scanLine(i)[o * 4 + 3];
            };
            // The line is copied first because at(i) is overwritten while its old value is still
            // needed for the neighbours' sums.
            for (int i = 0; i < inner; ++i) line[static_cast<std::size_t>(i)] = at(i);
            int sum = 0;
            // Positions beyond either end repeat the edge pixel, so the window has 2 * radius + 1
            // values everywhere.
            for (int i = -radius; i <= radius; ++i)
                sum += line[static_cast<std::size_t>(std::clamp(i, 0, inner - 1))];
            for (int i = 0; i < inner; ++i) {
                at(i) = static_cast<uchar>(sum / (2 * radius + 1));
                // Moves the window on by one. With radius 4 at i = 10 it covers 6 to 14; adding 15
                // and dropping 6 makes it right for i = 11.
                sum += line[static_cast<std::size_t>(std::min(i + radius + 1, inner - 1))];
                sum -= line[static_cast<std::size_t>(std::max(i - radius, 0))];
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

}  // namespace

int LoadingMarkMath::node_glow(double p) {
    // Rises for 0.34 s and falls for 0.99 s, staying at 30 outside that time and peaking at 180.
    // At p = 0.17, k is 0.5 and the result 105.
    const double k = std::clamp(std::min(p / 0.34, (1.33 - p) / 0.99), 0.0, 1.0);
    return static_cast<int>(std::clamp(std::lround(k * 150 + 30), 0L, 255L));
}

std::optional<std::pair<double, double>> LoadingMarkMath::pulse_span(double p) {
    const double t = std::clamp((p - 0.22) / 1.1, 0.0, 1.0);
    if (t <= 0 || t >= 1) return std::nullopt;
    // The eased head runs to 1.22, not 1, so that the tail, 0.22 behind it, also reaches the end.
    // At p = 0.77, t is 0.5 and e is 0.61, so the pulse covers 0.39 to 0.61.
    const double e = (1 - std::cos(t * std::numbers::pi)) * 0.5 * 1.22;
    return std::pair{std::max(e - 0.22, 0.0), std::min(1.0, e)};
}

LoadingMarkPainter::LoadingMarkPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(LoadingMarkMath::width, LoadingMarkMath::height);
}

void LoadingMarkPainter::setCycle(double cycle) {
    if (cycle == cycle_) return;
    cycle_ = cycle;
    emit cycleChanged();
    update();
}

void LoadingMarkPainter::paint(QPainter* painter) {
    painter->save();
    // Width and height scale separately, so an item with other proportions stretches the mark.
    painter->scale(width() / LoadingMarkMath::width, height() / LoadingMarkMath::height);
    draw(*painter, cycle_);
    painter->restore();
}

void LoadingMarkPainter::draw(QPainter& painter, double cycle) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double phi = cycle * LoadingMarkMath::cycle_seconds;

    // The glow behind the whole mark, an ellipse over the drawing.
    painter.save();
    painter.translate(LoadingMarkMath::width / 2, LoadingMarkMath::height / 2);
    // A unit circle is scaled to radii of 100 and 121, and its gradient with it, so the glow fades
    // out exactly at the ellipse's edge.
    painter.scale(LoadingMarkMath::width / 2, LoadingMarkMath::height / 2);
    QRadialGradient glow(QPointF(0, 0), 1);
    glow.setColorAt(0, QColor::fromRgba(0x88172744));
    glow.setColorAt(1, QColor::fromRgba(0x00172744));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(0, 0), 1, 1);
    painter.restore();

    const QPen connection(QColor(0x29, 0x4F, 0xC0), 7, Qt::SolidLine, Qt::FlatCap);
    const QPen pulse(QColor(0xB3, 0xD8, 0xFF), 3, Qt::SolidLine, Qt::RoundCap);
    auto draw_connection = [&](QPointF from, QPointF to, double phase) {
        painter.setPen(connection);
        painter.drawLine(from, to);
        if (auto span = LoadingMarkMath::pulse_span(phase)) {
            const QPointF d = to - from;
            painter.setPen(pulse);
            painter.drawLine(from + d * span->first, from + d * span->second);
        }
    };
    draw_connection(node_a, hub, phi);
    draw_connection(node_b, hub, phi - 0.12);
    // The pulse from node_a ends at 1.32 s; the hub starts to light at 1.05 s, and this pulse sets
    // off at 1.27 s.
    draw_connection(hub, node_c, phi - 1.05);
    draw_connection(hub, node_d, phi - 1.29);

    const NodePaint blue{QColor(0x75, 0x98, 0xFF), QColor(0x4E, 0x79, 0xFF),
                         QColor(0x31, 0x5D, 0xE5), QColor(0x98, 0xB3, 0xFF)};
    const NodePaint green{QColor(0xD1, 0xFB, 0x75), QColor(0xB5, 0xEE, 0x46),
                          QColor(0x93, 0xCA, 0x2C), QColor(0xDC, 0xFF, 0x9D)};
    const NodePaint teal{QColor(0x98, 0xF9, 0xE9), QColor(0x48, 0xDF, 0xCD),
                         QColor(0x28, 0xBD, 0xA9), QColor(0xB4, 0xFF, 0xF2)};
    draw_node(painter, node_a, 34, blue, phi);
    draw_node(painter, node_b, 34, blue, phi - 0.12);
    draw_node(painter, hub, 24, blue, phi - 1.05);
    draw_node(painter, node_c, 34, green, phi - 2.06);
    // The last glow ends at 2.3 + 1.33 = 3.63 s, before the cycle's 3.8 s are over. Phases are not
    // wrapped, so a longer delay could make the light jump when the cycle restarts.
    draw_node(painter, node_d, 34, teal, phi - 2.3);
}

void LoadingMarkPainter::draw_node(QPainter& painter, QPointF centre, double side,
                                   const NodePaint& paint, double phase) {
    const QRectF square(centre.x() - side / 2, centre.y() - side / 2, side, side);
    const int alpha = LoadingMarkMath::node_glow(phase);
    const QImage& glow = shadow(side, paint.middle);
    painter.save();
    // The opacity applies to the shadow image alone; the restore brings it back before the square
    // is drawn.
    painter.setOpacity(alpha / 255.0);
    painter.drawImage(QPointF(centre.x() - glow.width() / 2.0, centre.y() - glow.height() / 2.0),
                      glow);
    painter.restore();

    QLinearGradient fill(square.topLeft(), QPointF(square.left() + side * 0.35, square.bottom()));
    fill.setColorAt(0, paint.light);
    fill.setColorAt(0.4, paint.middle);
    fill.setColorAt(1, paint.dark);
    QPen outline(paint.edge, 0.75, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    painter.setPen(outline);
    painter.setBrush(fill);
    painter.drawRoundedRect(square, side / 6, side / 6);
}

const QImage& LoadingMarkPainter::shadow(double side, QColor colour) {
    // Nodes of equal size and colour share an image: the two blue 34-unit nodes use one, the
    // smaller hub another.
    const QString key = QString::number(side) + colour.name();
    auto found = shadows_.find(key);
    if (found != shadows_.end()) return *found;
    // The margin of 28 makes a 34-unit node's image 90 pixels wide. Three passes of radius 4
    // spread the shape by 12 pixels, well inside it.
    const int margin = static_cast<int>(shadow_blur * 2);
    const int extent = static_cast<int>(side) + 2 * margin;
    QImage image(extent, extent, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(margin, margin, side, side), side / 6, side / 6);
    }
    blur_alpha(image, static_cast<int>(shadow_blur / 3));
    {
        QPainter p(&image);
        // SourceIn keeps the blurred alpha and replaces the black with the node's colour, so it
        // has to follow the blur.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), colour);
    }
    return *shadows_.insert(key, image);
}

}  // namespace brelk::desktop::theme
