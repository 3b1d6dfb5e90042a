/*
 * Turns the text of an icon path into a QPainterPath in one pass from left to right. Reader holds
 * the cursor and splits the text into command letters and numbers. parse runs the loop and carries
 * the current point, the start of the subpath and the last control point from one command to the
 * next, because relative coordinates, Z, S and T depend on them. Arcs go through arc_to, which
 * adds them as cubic curves. The first error ends the pass, and the path built so far is dropped.
 */
#include "path_geometry.hpp"

#include <cmath>
#include <numbers>
#include <optional>

namespace brelk::desktop::theme::path_geometry {

namespace {

class Reader {
  public:
    explicit Reader(QStringView text) : text_(text) {}

    void skip_separators() {
        while (pos_ < text_.size() && (text_[pos_].isSpace() || text_[pos_] == u',')) ++pos_;
    }
    bool at_end() {
        skip_separators();
        return pos_ >= text_.size();
    }
    // The command letter at the cursor, if one stands there.
    std::optional<QChar> command() {
        skip_separators();
        if (pos_ < text_.size() && text_[pos_].isLetter()) return text_[pos_++];
        return std::nullopt;
    }
    // Looks at one character only, so a lone "-" passes here and is refused later by number().
    bool number_follows() {
        skip_separators();
        if (pos_ >= text_.size()) return false;
        const QChar c = text_[pos_];
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }
    // Takes the longest run that forms one number, so numbers may stand without separators: "10-5"
    // reads as 10 and -5, and "1.5.5" as 1.5 and .5.
    std::optional<double> number() {
        skip_separators();
        const qsizetype start = pos_;
        if (pos_ < text_.size() && (text_[pos_] == u'-' || text_[pos_] == u'+')) ++pos_;
        bool digits = false;
        bool dot = false;
        while (pos_ < text_.size()) {
            const QChar c = text_[pos_];
            if (c.isDigit()) {
                digits = true;
            } else if (c == u'.' && !dot) {
                dot = true;
            } else {
                break;
            }
            ++pos_;
        }
        // An exponent counts only with a digit after it; otherwise the "e" stays unread, as a
        // letter for command().
        if (digits && pos_ < text_.size() && (text_[pos_] == u'e' || text_[pos_] == u'E')) {
            qsizetype exp = pos_ + 1;
            if (exp < text_.size() && (text_[exp] == u'-' || text_[exp] == u'+')) ++exp;
            if (exp < text_.size() && text_[exp].isDigit()) {
                pos_ = exp;
                while (pos_ < text_.size() && text_[pos_].isDigit()) ++pos_;
            }
        }
        // Moving the cursor back makes a reported error point at the start of the bad token.
        if (!digits) {
            pos_ = start;
            return std::nullopt;
        }
        bool ok = false;
        const double value = text_.mid(start, pos_ - start).toDouble(&ok);
        if (!ok) return std::nullopt;
        return value;
    }
    qsizetype position() const { return pos_; }

  private:
    // A view, not a copy: the text must outlive the reader.
    QStringView text_;
    qsizetype pos_ = 0;
};

// An elliptical arc as cubic curves, from the current point to `to` (the SVG arc rules: radii
// scaled up when too small, a zero radius drawing a line).
void arc_to(QPainterPath& path, QPointF from, double rx, double ry, double rotation, bool large,
            bool sweep, QPointF to) {
    if (from == to) return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = rotation * std::numbers::pi / 180.0;
    const double cos_phi = std::cos(phi);
    const double sin_phi = std::sin(phi);
    // Half the difference of the ends, with the rotation undone, puts the chord's midpoint at the
    // origin and the ellipse's axes on the coordinate axes.
    const double dx = (from.x() - to.x()) / 2;
    const double dy = (from.y() - to.y()) / 2;
    const double x1 = cos_phi * dx + sin_phi * dy;
    const double y1 = -sin_phi * dx + cos_phi * dy;
    // Above 1 the ellipse is too small to reach both ends. From 0,0 to 4,0 with radii of 1, x1 is
    // -2 and lambda is 4, so both radii double to 2.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Rounding can push the quotient just below zero, where the root would be NaN. Two centres fit
    // the same ends, and the two flags choose between them by the sign.
    double coef = std::sqrt(std::max(0.0, num / den));
    if (large == sweep) coef = -coef;
    const double cx1 = coef * rx * y1 / ry;
    const double cy1 = -coef * ry * x1 / rx;
    const double cx = cos_phi * cx1 - sin_phi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sin_phi * cx1 + cos_phi * cy1 + (from.y() + to.y()) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // atan2 gives an angle within half a turn, whatever the direction; the sweep flag decides the
    // sign. With sweep set, -pi/2 becomes 3pi/2.
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;

    // Each cubic covers at most about a quarter turn, so that it stays close to the ellipse. The
    // 1e-9 keeps a quarter turn with rounding noise at one segment instead of two.
    const int segments =
        static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9));
    const double step = delta / std::max(segments, 1);
    // The handle length as a share of the derivative; for a quarter turn it is about 0.5523.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](double t) {
        const double x = rx * std::cos(t);
        const double y = ry * std::sin(t);
        return QPointF(cos_phi * x - sin_phi * y + cx, sin_phi * x + cos_phi * y + cy);
    };
    auto derivative = [&](double t) {
        const double x = -rx * std::sin(t);
        const double y = ry * std::cos(t);
        return QPointF(cos_phi * x - sin_phi * y, sin_phi * x + cos_phi * y);
    };
    double t = theta;
    for (int i = 0; i < segments; ++i) {
        const double t2 = t + step;
        const QPointF p1 = point(t) + derivative(t) * k;
        const QPointF p2 = point(t2) - derivative(t2) * k;
        // The last curve ends on `to` itself, so rounding leaves no gap before the next command.
        const QPointF end = i + 1 == segments ? to : point(t2);
        path.cubicTo(p1, p2, end);
        t = t2;
    }
}

QString failure(qsizetype position, const QString& what) {
    return QStringLiteral("Invalid path data at %1: %2").arg(position).arg(what);
}

}  // namespace

// Empty or blank text gives an empty path, not an error.
std::expected<QPainterPath, QString> parse(QStringView text) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    Reader in(text);
    in.skip_separators();

    // The fill-rule token comes first.
    if (text.size() >= 2) {
        QStringView rest = text.trimmed();
        if (rest.startsWith(u"F0") || rest.startsWith(u"F1")) {
            path.setFillRule(rest[1] == u'1' ? Qt::WindingFill : Qt::OddEvenFill);
            // Step over the token, or the loop would take F for a command.
            in.command();
            in.number();
        }
    }

    QPointF current;
    QPointF start;
    QPointF last_control;  // for S and T
    // The command last run, which tells S and T whether last_control is of their kind.
    QChar previous;
    // Stays set between rounds, so that further coordinate groups repeat it.
    std::optional<QChar> command;
    while (!in.at_end()) {
        if (auto letter = in.command()) {
            command = letter;
        } else if (!command) {
            return std::unexpected(
                failure(in.position(), QStringLiteral("a path starts with a command")));
        } else if (!in.number_follows() || command->toUpper() == u'Z') {
            // Z reads no numbers, so repeating it would leave the cursor in place and never end
            // the loop.
            return std::unexpected(failure(in.position(), QStringLiteral("unexpected character")));
        }
        const QChar c = *command;
        const bool relative = c.isLower();
        const QPointF base = relative ? current : QPointF();
        auto numbers = [&](int count, double* out) -> bool {
            for (int i = 0; i < count; ++i) {
                auto v = in.number();
                if (!v) return false;
                out[i] = *v;
            }
            return true;
        };
        double v[7];
        switch (c.toUpper().unicode()) {
            case 'Z':
                path.closeSubpath();
                current = start;
                break;
            case 'M':
                if (!numbers(2, v))
                    return std::unexpected(
                        failure(in.position(), QStringLiteral("M needs a point")));
                // "M0,0 10,0 10,10" makes one move and two lines, while start stays at 0,0 for a
                // later Z.
                current = base + QPointF(v[0], v[1]);
                start = current;
                path.moveTo(current);
                // Further points draw lines.
                command = relative ? QChar(u'l') : QChar(u'L');
                break;
            case 'L':
                if (!numbers(2, v))
                    return std::unexpected(
                        failure(in.position(), QStringLiteral("L needs a point")));
                current = base + QPointF(v[0], v[1]);
                path.lineTo(current);
                break;
            case 'H':
                if (!numbers(1, v))
                    return std::unexpected(
                        failure(in.position(), QStringLiteral("H needs a number")));
                current.setX((relative ? current.x() : 0) + v[0]);
                path.lineTo(current);
                break;
            case 'V':
                if (!numbers(1, v))
                    return std::unexpected(
                        failure(in.position(), QStringLiteral("V needs a number")));
                current.setY((relative ? current.y() : 0) + v[0]);
                path.lineTo(current);
                break;
            case 'C': {
                if (!numbers(6, v))
                    return std::unexpected(
                        failure(in.position(), QStringLiteral("C needs three points")));
                const QPointF c1 = base + QPointF(v[0], v[1]);
                last_control = base + QPointF(v[2], v[3]);
                current = base + QPointF(v[4], v[5]);
                path.cubicTo(c1, last_control, current);
                break;
            }
            case 'S': {
                if (!numbers(4, v))
                    return std::unexpected(
                        failure(in.position(), QStringLiteral("S needs two points")));
                const QChar p = previous.toUpper();
                // The first control point mirrors the last one about the current point: with
                // current 10,10 and last_control 8,6 it is 12,14. It has to be worked out before
                // both are overwritten.
                const QPointF c1 = (p == u'C' || p == u'S') ? current * 2 - last_control : current;
                last_control = base + QPointF(v[0], v[1]);
                current = base + QPointF(v[2], v[3]);
                path.cubicTo(c1, last_control, current);
                break;
            }
            case 'Q':
                if (!numbers(4, v))
                    return std::unexpected(
                        failure(in.position(), QStringLiteral("Q needs two points")));
                last_control = base + QPointF(v[0], v[1]);
                current = base + QPointF(v[2], v[3]);
                path.quadTo(last_control, current);
                break;
            case 'T': {
                if (!numbers(2, v))
                    return std::unexpected(
                        failure(in.position(), QStringLiteral("T needs a point")));
                const QChar p = previous.toUpper();
                // The mirrored point is stored as the new last_control, so a chain of T commands
                // keeps mirroring. Without a Q or T before it, the curve is a straight line.
                last_control = (p == u'Q' || p == u'T') ? current * 2 - last_control : current;
                current = base + QPointF(v[0], v[1]);
                path.quadTo(last_control, current);
                break;
            }
            case 'A': {
                if (!numbers(7, v))
                    return std::unexpected(
                        failure(in.position(),
                                QStringLiteral("A needs radii, rotation, two flags and a point")));
                const QPointF to = base + QPointF(v[5], v[6]);
                arc_to(path, current, v[0], v[1], v[2], v[3] != 0, v[4] != 0, to);
                current = to;
                break;
            }
            default:
                return std::unexpected(
                    failure(in.position(), QStringLiteral("unknown command ") + c));
        }
        // This is c and not `command`, which M has already changed to a line.
        previous = c;
    }
    return path;
}

}  // namespace brelk::desktop::theme::path_geometry
