// Tests of the usage charts, offscreen: figures in the interface culture, the charts'
// geometry, their pixels drawn on an image, hovering, and the QML items as assistive
// technology sees them. Run one class by name: brelk-tov-usage-tests TokenChartTest.

#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "cache_hit_timeline_chart.hpp"
#include "chart_drawing.hpp"
#include "chart_geometry.hpp"
#include "children_extent.hpp"
#include "model_breakdown_chart.hpp"
#include "test_runner.hpp"
#include "theme.hpp"
#include "token_timeline_chart.hpp"
#include "usage_culture.hpp"
#include "usage_samples.hpp"

namespace usage_chart_tests {

using namespace brelk::desktop;
using namespace brelk::desktop::ChartGeometry;
using brelk::tov::ModelUsageRow;
using brelk::tov::UsageBucket;
using brelk::tov::codec::Decimal;

namespace {

using usage_samples::Bucket;
using usage_samples::Model;

// Opaque black keeps the expected colours simple: a translucent colour over it is just that colour
// scaled by its alpha, which Over() relies on.
const QColor kBackground(0, 0, 0);

// The fill makes every pixel start as exactly kBackground, so a test can prove that nothing was
// drawn by comparing without a tolerance.
QImage Canvas(QSizeF size) {
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    return image;
}

// Floors the coordinates to find the pixel that contains the point: y = 127.33 reads row 127, and
// y = 186 reads the row from 186 to 187. The point must lie within the image, since pixelColor has
// no valid colour to give outside it.
QColor At(const QImage& image, QPointF point) {
    return image.pixelColor(static_cast<int>(std::floor(point.x())),
                            static_cast<int>(std::floor(point.y())));
}

// The colour in the middle of a rectangle.
QColor Inside(const QImage& image, const QRectF& rect) { return At(image, rect.center()); }

// Compares channel by channel and ignores alpha. The tolerance absorbs the rounding of blending in
// 8-bit premultiplied pixels; fills that are opaque are compared exactly elsewhere.
bool Near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `top` painted over the background.
QColor Over(const QColor& top) {
    // Source-over blending adds (1 - a) times the background, which is zero for black. A channel
    // of 0.8 at alpha 0.5 therefore becomes 0.4. With any other kBackground this would need that
    // second term.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a),
                            static_cast<float>(top.greenF() * a),
                            static_cast<float>(top.blueF() * a));
}

// Scans the whole image. With the default tolerance of 0 only exact matches count, which suits
// "none of this colour" and "all still background"; blended colours need a tolerance.
int CountColour(const QImage& image, const QColor& colour, int tolerance = 0) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += Near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    }
    return n;
}

// A frame whose slots are `slot` wide.
TimelineFrame FrameWithSlots(double slot, std::size_t buckets,
                             double left = TokenTimelineChart::kLeftMargin) {
    // Works backwards from the plot's width: the frame takes the left margin and 12 at the right,
    // so what is left is slot x buckets. Ten slots of 5 with a left margin of 52 need 50 + 52 + 12
    // = 114.
    return TimelineFrame::For(QSizeF(slot * static_cast<double>(buckets) + left + 12, 210), left,
                              buckets);
}

}  // namespace

// Checks figures and dates as text. The default locale and TZ belong to the whole process, so each
// test sets what it needs before it calls CurrentUsageFormat(), and changes have to be undone for
// the classes that run later.
class UsageCultureTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls this slot after each test function, so the German locale does not reach the
    // next test.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void englishFigures() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const auto format = CurrentUsageFormat();
        QCOMPARE(format.Tokens(1'234), std::string("1.23K"));
        QCOMPARE(format.Count(12'345), std::string("12,345"));
        // The month list counts from zero, so index 2 is March.
        QCOMPARE(format.Culture().MonthAbbreviations[2], std::string("Mar"));
    }

    void germanSeparatorsAndMonths() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto format = CurrentUsageFormat();
        // German swaps both separators: the comma marks decimals and the point groups thousands,
        // while the K suffix and the leading dollar sign stay as in English.
        QCOMPARE(format.Tokens(1'500), std::string("1,5K"));
        QCOMPARE(format.Percent(0.123), std::string("12,3%"));
        QCOMPARE(format.Count(12'345), std::string("12.345"));
        // The parse result is dereferenced unchecked, which is fine only for a literal known to
        // parse. The cost is padded to two decimals, 1.5 giving 1,50.
        QCOMPARE(format.Cost(*Decimal::parse("1.5"), 1), std::string("$1,50"));
        // Compared as std::string, so byte by byte: this source and the format must both hold the
        // umlaut in the same encoding.
        QCOMPARE(format.Culture().MonthAbbreviations[2], std::string("März"));
    }

    void localTimeFollowsTz() {
        // Kept so that the variable can be put back at the end; a null array means that TZ was not
        // set, which differs from an empty value.
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // Berlin is one hour ahead of UTC on this date, as summer time starts at the end of March,
        // so 13:00Z must read 14:00.
        const auto start = *brelk::tov::codec::parse_time("2025-03-05T13:00:00Z");
        const auto format = CurrentUsageFormat();
        QCOMPARE(format.BucketAxisLabel(start, "hour"), std::string("14:00"));
        QCOMPARE(format.BucketTooltipTitle(start, "hour"), std::string("5 Mar, 14:00"));
        // 5 March 2025 is a Wednesday: the title names the day the bucket starts on and does not
        // move it back to a Monday.
        QCOMPARE(format.BucketTooltipTitle(start, "week"), std::string("Week of 5 Mar 2025"));
        QCOMPARE(format.BucketTooltipTitle(start, "day"), std::string("5 Mar 2025"));
        // Setting an empty value in place of an unset variable would not restore the earlier
        // state, hence the two branches.
        if (before.isNull()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", before);
        }
    }
};

// Works on numbers alone, with no painter or item. The pixel tests below build their expected
// positions from these same functions, so a failure here can explain failures there.
class ChartGeometryTest : public QObject {
    Q_OBJECT
  private slots:
    void plotArea() {
        // The margins are 52 at the left, 12 at the right, 10 on top and 24 below: 400 - 52 - 12 =
        // 336 wide and 210 - 10 - 24 = 176 high.
        const auto token = TimelineFrame::For(QSizeF(400, 210), TokenTimelineChart::kLeftMargin, 4);
        QCOMPARE(token.Plot, QRectF(52, 10, 336, 176));
        const auto cache =
            TimelineFrame::For(QSizeF(400, 210), CacheHitTimelineChart::kLeftMargin, 4);
        // The narrower left margin of 44 gives the 8 pixels to the plot: 400 - 44 - 12 = 344.
        QCOMPARE(cache.Plot, QRectF(44, 10, 344, 176));
        // Subtracting the margins from 30 x 30 would give -34 by -4; both sides are held at 10 so
        // that later divisions and rectangles stay valid.
        QCOMPARE(TimelineFrame::For(QSizeF(30, 30), 52, 1).Plot, QRectF(52, 10, 10, 10));
        // The limit is 20 in each direction and includes 20 itself; 19 is refused although the
        // height is ample.
        QVERIFY(!TimelineDraws(QSizeF(19, 210)));
        QVERIFY(TimelineDraws(QSizeF(20, 20)));
    }

    void barWidths_data() {
        QTest::addColumn<double>("slot");
        QTest::addColumn<double>("bar");
        // The gap left beside the bar is neither fixed nor a fixed share: 1.5 of 5, 4.8 of 20, 8
        // of 100, and none of 2, where the bar keeps a width of 2.
        QTest::newRow("slot 5") << 5.0 << 3.5;
        QTest::newRow("slot 100") << 100.0 << 92.0;
        QTest::newRow("slot 2") << 2.0 << 2.0;
        QTest::newRow("slot 20") << 20.0 << 15.2;
    }
    void barWidths() {
        QFETCH(double, slot);
        QFETCH(double, bar);
        // The frame is sized from the slot, so the plot divides into ten slots of exactly the
        // width named in the row.
        const auto frame = FrameWithSlots(slot, 10);
        const auto span = TokenBar(frame, 3);
        QCOMPARE(span.Width, bar);
        // The bar is centred: in a slot of 20 it is 15.2 wide and starts 2.4 after the slot's left
        // edge.
        QCOMPARE(span.Left, frame.SlotLeft(3) + (slot - bar) / 2);
    }

    void segmentsStackFromTheBaseline() {
        const auto frame = TimelineFrame::For(QSizeF(400, 210), 52, 2);
        // The cached tokens are a part of the input, so 5,000 of input with 2,000 cached leaves
        // 3,000 uncached. Against a scale of 10,000, with 1,000 of output, the shares are 0.2, 0.3
        // and 0.1 of the plot's 176.
        const auto segments =
            TokenSegments(Bucket(1, 0, 5'000, 2'000, 1'000, "0", 0), 10'000, frame, 1);
        QCOMPARE(segments.size(), std::size_t(3));
        QCOMPARE(segments[0].Fill, ChartFill::Cached);
        // Segments are listed from the bottom up, and each one's bottom is the top of the one
        // before; a gap or overlap would show as a wrong bar height.
        QCOMPARE(segments[0].Rect.bottom(), frame.Plot.bottom());
        QCOMPARE(segments[0].Rect.height(), 176 * 0.2);
        QCOMPARE(segments[1].Fill, ChartFill::Uncached);
        QCOMPARE(segments[1].Rect.bottom(), segments[0].Rect.top());
        QCOMPARE(segments[1].Rect.height(), 176 * 0.3);
        QCOMPARE(segments[2].Fill, ChartFill::Output);
        QCOMPARE(segments[2].Rect.height(), 176 * 0.1);
        // One token of a million still shows a pixel; an empty bucket shows nothing.
        const auto one = TokenSegments(Bucket(1, 0, 0, 0, 1, "0", 0), 1'000'000, frame, 0);
        QCOMPARE(one.size(), std::size_t(1));
        QCOMPARE(one[0].Rect.height(), 1.0);
        // An empty bucket must not get the one-pixel minimum, or idle intervals would look used.
        QVERIFY(TokenSegments(Bucket(1, 0, 0, 0, 0, "0", 0), 10, frame, 0).empty());
    }

    void hitIndex() {
        const auto frame = TimelineFrame::For(QSizeF(400, 210), 52, 4);  // slots of 84
        QCOMPARE(frame.HitIndex(QPointF(52, 10)), 0);
        // 52 + 168 + 1 = 221 lies one pixel into the third slot, whose index is 2.
        QCOMPARE(frame.HitIndex(QPointF(52 + 84 * 2 + 1, 100)), 2);
        QCOMPARE(frame.HitIndex(QPointF(388, 186)),
                 3);  // the right and bottom edges belong to the plot
        QCOMPARE(frame.HitIndex(QPointF(389, 100)), -1);
        QCOMPARE(frame.HitIndex(QPointF(100, 187)), -1);
        QCOMPARE(frame.HitIndex(QPointF(51, 100)), -1);
        // With no buckets there is no slot to hit, so even a point well inside the plot gives -1.
        QCOMPARE(TimelineFrame::For(QSizeF(400, 210), 52, 0).HitIndex(QPointF(100, 100)), -1);
        // The anchor keeps the pointer's x and holds its y within the plot: 200 becomes 186 and 0
        // becomes 10.
        QCOMPARE(frame.TooltipAnchor(QPointF(120, 200)), QPointF(120, 186));
        QCOMPARE(frame.TooltipAnchor(QPointF(120, 0)), QPointF(120, 10));
    }

    void axisLabelsStayInsideThePlot() {
        const auto frame = TimelineFrame::For(QSizeF(400, 210), 52, 4);
        QCOMPARE(frame.AxisLabelX(0, 100), 52.0);  // centred it would start at 94 - 50 = 44
        // Slot 0 is centred at 52 + 42 = 94, so a label 60 wide starts at 64 and fits without
        // being moved.
        QCOMPARE(frame.AxisLabelX(0, 60), 64.0);
        QCOMPARE(frame.AxisLabelX(1, 30), 52 + 84 * 1.5 - 15);
        QCOMPARE(frame.AxisLabelX(3, 60), 346.0 - 30);
        // Centred on 346 it would run from 296 to 396, past the plot's right edge at 388, so it is
        // moved left to end there.
        QCOMPARE(frame.AxisLabelX(3, 100), 388.0 - 100);
        QCOMPARE(frame.AxisLabelX(3, 400), 52.0);  // wider than the plot: from its left
    }

    void tooltipFlipsAndClamps() {
        const QRectF bounds(0, 0, 400, 210);
        const QSizeF title(80, 15);
        const std::vector<QSizeF> lines{{100, 13}, {60, 13}};
        // Box 120 wide, 15 + 14 + 4 + 2 x 15 - 2 = 61 high.
        const auto right = PlaceTooltip(bounds, QPointF(100, 100), title, lines);
        QCOMPARE(right.Box, QRectF(112, 69.5, 120, 61));
        // Text starts 10 in and 7 down from the box's corner. The first line follows the title's
        // 15 and a gap of 4, at 95.5; the next is 13 + 2 lower.
        QCOMPARE(right.Title, QPointF(122, 76.5));
        QCOMPARE(right.Lines, (std::vector<QPointF>{{122, 95.5}, {122, 110.5}}));
        // To the right the box would end at 390 + 12 + 120 = 522, beyond 400, so it goes to the
        // pointer's left with the same distance of 12.
        const auto flipped = PlaceTooltip(bounds, QPointF(390, 100), title, lines);
        QCOMPARE(flipped.Box.left(), 390.0 - 120 - 12);
        // Centred it would reach from 174.5 to 235.5; it is raised to keep 4 clear of the lower
        // bound.
        const auto low = PlaceTooltip(bounds, QPointF(100, 205), title, lines);
        QCOMPARE(low.Box.top(), 210.0 - 61 - 4);
        // Without lines the gap under the title goes too: the height is 15 + 14 = 29. Centring
        // would put the top at -14.5, so it is held at 4.
        const auto high = PlaceTooltip(bounds, QPointF(100, 0), title, {});
        QCOMPARE(high.Box, QRectF(112, 4, 100, 29));
        // Wider than the bounds: held at their left.
        const auto wide = PlaceTooltip(QRectF(0, 0, 100, 50), QPointF(50, 25), QSizeF(200, 15), {});
        QCOMPARE(wide.Box.topLeft(), QPointF(4, 10.5));
        const auto tall = PlaceTooltip(QRectF(0, 0, 300, 20), QPointF(50, 10), QSizeF(50, 15), {});
        QCOMPARE(tall.Box.top(), 4.0);  // taller than the bounds: held at their top
    }

    void modelColumns_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("label");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("bar");
        QTest::addColumn<double>("valueLeft");
        // The columns add up with gaps of 12 and 10 and leave 2 at the right: 150 + 12 + 216 + 10
        // + 110 = 498.
        QTest::newRow("500") << 500.0 << 150.0 << 110.0 << 216.0 << 388.0;
        // Here the label and value columns stand at their least widths, 120 and 95, and the bar
        // takes what remains: 300 - 120 - 12 - 10 - 95 - 2 = 61.
        QTest::newRow("300") << 300.0 << 120.0 << 95.0 << 61.0 << 203.0;
        // The remainder would be negative, so the bar is held at 40 and the columns together run
        // wider than the chart.
        QTest::newRow("200") << 200.0 << 120.0 << 95.0 << 40.0 << 182.0;
        // On a wide chart the label stops growing at 230 and the value at 150; the rest goes to
        // the bar.
        QTest::newRow("1000") << 1000.0 << 230.0 << 150.0 << 596.0 << 848.0;
    }
    void modelColumns() {
        QFETCH(double, width);
        QFETCH(double, label);
        QFETCH(double, value);
        QFETCH(double, bar);
        QFETCH(double, valueLeft);
        const auto columns = ModelColumns::For(width);
        QCOMPARE(columns.Label, label);
        QCOMPARE(columns.Value, value);
        QCOMPARE(columns.Bar, bar);
        QCOMPARE(columns.BarLeft, label + 12);
        QCOMPARE(columns.ValueLeft, valueLeft);
    }

    void modelRows() {
        // Each row takes 36 and the padding 12, so 3 rows need 120. No rows still take the height
        // of one, and twelve get the height of ten: 12 + 360 = 372.
        QCOMPARE(ModelChartHeight(0), 48.0);
        QCOMPARE(ModelChartHeight(3), 120.0);
        QCOMPARE(ModelChartHeight(12), 372.0);
        // Rows start at 6, so y = 3 lies in the padding above them and still counts as row 0. Row
        // 1 starts at 6 + 36 = 42, and 78 is past the second row.
        QCOMPARE(ModelRowAt(3, 2), 0);
        QCOMPARE(ModelRowAt(41, 2), 0);
        QCOMPARE(ModelRowAt(42, 2), 1);
        QCOMPARE(ModelRowAt(78, 2), -1);
        QCOMPARE(ModelRowAt(10, 0), -1);
        QVERIFY(!ModelChartDraws(QSizeF(39, 100)));
        QVERIFY(!ModelChartDraws(QSizeF(100, 19)));
    }

    void tokenBarFillsTheTrack() {
        const auto columns = ModelColumns::For(500);
        const auto row = Model("m", "p", 1, 0, 50'000, 40'000, 5'000);
        // The scale is this row's own total, 50,000 of input plus 5,000 of output, so its three
        // parts must fill the track without a rest.
        const auto parts = ModelBar(row, UsageChartModel::ModelMetric::Tokens, 55'000, columns, 6);
        QCOMPARE(parts.size(), std::size_t(4));
        QCOMPARE(parts[0], (FilledRect{QRectF(162, 15, 216, 16), ChartFill::Track, 4}));
        QCOMPARE(parts[1].Fill, ChartFill::Cached);
        // 40,000 / 55,000 of 216 is 157.1; the uncached 10,000 give 39.3 and the output 19.6. The
        // tolerance allows for these rounded figures.
        QVERIFY(std::abs(parts[1].Rect.width() - 157.1) < 0.05);
        QVERIFY(std::abs(parts[2].Rect.width() - 39.3) < 0.05);
        QVERIFY(std::abs(parts[3].Rect.width() - 19.6) < 0.05);
        QCOMPARE(parts[3].Rect.right(), 378.0);
        // A sliver is widened to 1.5, and the next part starts at its exact width.
        const auto thin = ModelBar(Model("m", "p", 1000, 1, 0, 0, 0),
                                   UsageChartModel::ModelMetric::Requests, 1000, columns, 6);
        QCOMPARE(thin.size(), std::size_t(3));
        QCOMPARE(thin[1].Rect.width(), 1.5);
        // 1 of 1,000 requests is 216 / 1000 = 0.216 wide. Starting the next part there, and not
        // after the widened 1.5, keeps the minimum width from pushing the bar past its track.
        QCOMPARE(thin[2].Rect.left(), 162 + 0.216);
    }

    void cacheBars() {
        const auto columns = ModelColumns::For(500);
        // With no requests and no input both rates would be 0 / 0; the bars are left out, so
        // nothing is drawn from an undefined number.
        const auto idle = ModelBar(Model("m", "", 0, 0, 0, 0, 0),
                                   UsageChartModel::ModelMetric::Cache, 1, columns, 6);
        QCOMPARE(idle.size(), std::size_t(2));  // both tracks, nothing on them
        const auto busy = ModelBar(Model("m", "", 4, 3, 100, 50, 0),
                                   UsageChartModel::ModelMetric::Cache, 1, columns, 6);
        QCOMPARE(busy.size(), std::size_t(4));
        // Two thin bars share the row. The upper shows turns, 3 / 4 of 216 = 162; the lower, 9
        // further down, shows cached input, 50 / 100 of 216 = 108.
        QCOMPARE(busy[2], (FilledRect{QRectF(162, 15, 162, 6), ChartFill::Cached, 3}));
        QCOMPARE(busy[3], (FilledRect{QRectF(162, 24, 108, 6), ChartFill::Share, 3}));
    }

    void seriesRuns() {
        // The bucket at index 2 has input but no requests: it has no turn-hit rate, yet it does
        // have a cached share. The last has more hits than requests, a rate of 3.
        const std::vector<UsageBucket> buckets{
            Bucket(4, 2, 100, 50, 0, "0", 0), Bucket(4, 4, 100, 50, 0, "0", 1),
            Bucket(0, 0, 100, 50, 0, "0", 2), Bucket(2, 1, 100, 50, 0, "0", 3),
            Bucket(2, 1, 100, 50, 0, "0", 4), Bucket(1, 3, 100, 50, 0, "0", 5)};
        const auto frame = TimelineFrame::For(QSizeF(400, 210), 44, buckets.size());
        const auto hits = SeriesRuns(buckets, UsageChartModel::TurnHitValue, frame);
        // The missing rate ends a run instead of counting as zero, which leaves buckets 0 to 1 and
        // 3 to 5; the line is not drawn across the gap.
        QCOMPARE(hits.size(), std::size_t(2));
        QCOMPARE(hits[0].size(), std::size_t(2));
        QCOMPARE(hits[1].size(), std::size_t(3));
        QCOMPARE(hits[0][0], QPointF(frame.SlotCentre(0), 186 - 0.5 * 176));
        QCOMPARE(hits[1][2].y(), 10.0);  // a rate above 1 stands on the top line
        // The same buckets form one unbroken run here, because the cached share depends on the
        // input and not on the request count.
        const auto shares = SeriesRuns(buckets, UsageChartModel::CachedShareValue, frame);
        QCOMPARE(shares.size(), std::size_t(1));
        QCOMPARE(shares[0].size(), std::size_t(6));
        // A lone bucket must survive as a run of one point, since the chart still has to draw its
        // dot.
        const std::vector<UsageBucket> single{Bucket(1, 1, 10, 5, 0, "0", 0)};
        QCOMPARE(SeriesRuns(single, UsageChartModel::TurnHitValue, frame).front().size(),
                 std::size_t(1));
    }
};

// Compares drawn pixels with positions worked out by the geometry functions, then drives the
// item's hover state directly, without a window.
class TokenChartTest : public QObject {
    Q_OBJECT
    const QSizeF size_{400, 210};
    // The totals are 6,000, 0, 7,300 and 150 tokens. The second is empty on purpose, so that
    // hovering and background checks have a slot with no bar.
    std::vector<UsageBucket> buckets_{
        Bucket(2, 1, 5'000, 3'000, 1'000, "0", 0), Bucket(0, 0, 0, 0, 0, "0", 1),
        Bucket(4, 3, 6'000, 2'000, 1'300, "0.25", 2), Bucket(1, 0, 100, 0, 50, "0", 3)};

    // Paints through the chart's static Render, so no item or window is needed. Tests that measure
    // a tooltip use the same default UsageFormat, which keeps the expected text equal to the drawn
    // text.
    static QImage Render(std::span<const UsageBucket> buckets, int hovered = -1,
                         QPointF pointer = {}, QSizeF size = {400, 210}) {
        auto image = Canvas(size);
        QPainter painter(&image);
        TokenTimelineChart::Render(
            painter, size, {buckets, QStringLiteral("day"), hovered, pointer}, UsageFormat());
        return image;
    }

  private slots:
    void segmentsInTheirColours() {
        const auto image = Render(buckets_);
        const auto frame = TimelineFrame::For(size_, 52, buckets_.size());
        // The largest bucket holds 7,300 tokens, but bars are measured against an axis that ends
        // at 10,000. With another scale these centres would move away from the drawn segments.
        const auto segments = TokenSegments(buckets_[0], 10'000, frame, 0);
        QCOMPARE(segments.size(), std::size_t(3));
        QCOMPARE(Inside(image, segments[0].Rect), QColor("#2DD4BF"));
        QCOMPARE(Inside(image, segments[1].Rect), QColor("#4263FF"));
        QCOMPARE(Inside(image, segments[2].Rect), QColor("#FB923C"));
        // Above the bar and in the empty bucket's slot: the background.
        QCOMPARE(At(image, QPointF(segments[2].Rect.center().x(), segments[2].Rect.top() - 5)),
                 kBackground);
        QCOMPARE(At(image, QPointF(frame.SlotCentre(1), frame.Plot.bottom() - 20)), kBackground);
    }

    void hoveredSlotAndTooltip() {
        const auto frame = TimelineFrame::For(size_, 52, buckets_.size());
        const QPointF pointer(frame.SlotCentre(1), 60);
        const auto image = Render(buckets_, 1, pointer);
        // The empty bucket's slot is still highlighted.
        QVERIFY(Near(At(image, QPointF(frame.SlotLeft(1) + 3, frame.Plot.bottom() - 3)),
                     Over(ChartDrawing::HoverFill())));
        const auto tip = UsageChartModel::TokenTooltip(buckets_[1], "day", UsageFormat());
        QCOMPARE(tip.Title, std::string("2 Mar 2025"));
        QCOMPARE(tip.Lines.size(), std::size_t(5));  // no cost line
        // The expected box is measured with the same text sizes and weights as the drawn one, so
        // the test does not depend on how wide the machine's fonts are.
        std::vector<QSizeF> sizes;
        for (const auto& line : tip.Lines)
            sizes.push_back(ChartDrawing::Text(ToQString(line), 11, {}, 400).Size());
        const auto placement =
            PlaceTooltip(QRectF(0, 0, 400, 210), frame.TooltipAnchor(pointer),
                         ChartDrawing::Text(ToQString(tip.Title), 12, {}, 600).Size(), sizes);
        // These two points lie just inside opposite corners, nearer the edge than the text's
        // inset, so they check both the position and the size of the box.
        QVERIFY(Near(At(image, placement.Box.topLeft() + QPointF(4, 3)),
                     Over(ChartDrawing::TooltipBackground())));
        QVERIFY(Near(At(image, placement.Box.bottomRight() - QPointF(3, 2)),
                     Over(ChartDrawing::TooltipBackground())));
        // The box has room for its widest line.
        QVERIFY(placement.Box.width() > 100);
    }

    void emptyChartDrawsTheGridOnly() {
        // A hovered index of 0 with no buckets is out of range: it must lead to no highlight, no
        // tooltip and no access to a bucket.
        const auto empty = Render({}, 0, QPointF(100, 100));
        const auto frame = TimelineFrame::For(size_, 52, 0);
        // Lines one pixel thick on whole coordinates straddle two pixel rows.
        QVERIFY(At(empty, QPointF(200, frame.Plot.bottom())) != kBackground);
        QVERIFY(At(empty, QPointF(200, frame.Plot.top())) != kBackground);
        QCOMPARE(CountColour(empty, QColor("#2DD4BF")), 0);
        QCOMPARE(CountColour(empty, QColor("#4263FF")), 0);
        QCOMPARE(At(empty, QPointF(200, 100)), kBackground);
        // Nothing under the plot: no axis labels.
        for (int x = 0; x < 400; ++x) QCOMPARE(empty.pixelColor(x, 200), kBackground);
    }

    void tooNarrowDrawsNothing() {
        // A width of 19 is below the drawing limit, so even a hovered index and a pointer must
        // leave all 3,990 pixels as they were.
        const auto image = Render(buckets_, 0, QPointF(5, 5), QSizeF(19, 210));
        QCOMPARE(CountColour(image, kBackground), 19 * 210);
    }

    void hoverFollowsThePointer() {
        TokenTimelineChart chart;
        chart.setSize(size_);
        chart.setBuckets(QList<UsageBucket>(buckets_.begin(), buckets_.end()));
        // Counts changes of the index, not pointer moves: the check below expects 2 signals from
        // three moves.
        QSignalSpy changed(&chart, &UsageChart::hoveredIndexChanged);
        const auto frame = TimelineFrame::For(size_, 52, buckets_.size());
        chart.pointerMoved(QPointF(frame.Plot.right(), 100));
        QCOMPARE(chart.hoveredIndex(), 3);
        // The slot stays the same, so the signal must not fire again, but the stored pointer must
        // follow because the tooltip is placed from it.
        chart.pointerMoved(QPointF(frame.Plot.right() - 1, 120));
        QCOMPARE(chart.hoveredIndex(), 3);
        QCOMPARE(chart.State().Pointer, QPointF(frame.Plot.right() - 1, 120));
        chart.pointerMoved(QPointF(frame.Plot.right() + 1, 100));
        QCOMPARE(chart.hoveredIndex(), -1);
        // One signal came from entering slot 3 and one from leaving the plot.
        QCOMPARE(changed.count(), 2);
        chart.pointerMoved(QPointF(frame.SlotCentre(0), 20));
        QCOMPARE(chart.hoveredIndex(), 0);
        chart.pointerExited();
        QCOMPARE(chart.hoveredIndex(), -1);
        // A shorter list keeps the index but draws no tooltip for it.
        chart.pointerMoved(QPointF(frame.SlotCentre(3), 20));
        // Index 3 now points past a list of one. Render therefore has to check the index against
        // the buckets before it builds a tooltip.
        chart.setBuckets({buckets_[0]});
        QCOMPARE(chart.hoveredIndex(), 3);
        auto image = Canvas(size_);
        QPainter painter(&image);
        TokenTimelineChart::Render(painter, size_, chart.State(), UsageFormat());
        painter.end();
        // The small tolerance makes the search find the tooltip's blended background even when
        // rounding shifts it slightly.
        QCOMPARE(CountColour(image, Over(ChartDrawing::TooltipBackground()), 2), 0);
    }
};

// Covers the two rate lines, the area under one of them, and what happens to both where a bucket
// has no requests.
class CacheChartTest : public QObject {
    Q_OBJECT
    const QSizeF size_{400, 210};

    QImage Render(std::span<const UsageBucket> buckets, int hovered = -1,
                  QPointF pointer = {}) const {
        auto image = Canvas(size_);
        QPainter painter(&image);
        CacheHitTimelineChart::Render(
            painter, size_, {buckets, QStringLiteral("day"), hovered, pointer}, UsageFormat());
        return image;
    }

  private slots:
    void aMissingBucketSplitsTheArea() {
        // Turn hits at 50 %, the cached share at 90 % (well above the area's bottom).
        const std::vector<UsageBucket> buckets{
            Bucket(4, 2, 100, 90, 0, "0", 0), Bucket(4, 2, 100, 90, 0, "0", 1),
            Bucket(0, 0, 100, 90, 0, "0", 2), Bucket(4, 2, 100, 90, 0, "0", 3),
            Bucket(4, 2, 100, 90, 0, "0", 4)};
        const auto image = Render(buckets);
        const auto frame = TimelineFrame::For(size_, 44, buckets.size());
        // 20 above the baseline lies below both lines and between the grid lines, which are 44
        // apart, so the pixel shows either the area or the background.
        const double low = frame.Plot.bottom() - 20;
        const QColor area = Over(ChartDrawing::AreaFill());
        QVERIFY(
            Near(At(image, QPointF((frame.SlotCentre(0) + frame.SlotCentre(1)) / 2, low)), area));
        QVERIFY(
            Near(At(image, QPointF((frame.SlotCentre(3) + frame.SlotCentre(4)) / 2, low)), area));
        // The cached share runs on through this bucket, so a plain background here shows that the
        // area belongs to the turn hits alone.
        QCOMPARE(At(image, QPointF(frame.SlotCentre(2), low)), kBackground);
        // The turn-hit line and dots in the cached colour.
        const QPointF dot(frame.SlotCentre(3), frame.Plot.bottom() - 0.5 * frame.Plot.height());
        QCOMPARE(At(image, dot), QColor("#2DD4BF"));
        // Bucket 2 has no turn-hit rate but keeps its share of 90 %, so its share dot must be
        // there.
        const QPointF share(frame.SlotCentre(2), frame.Plot.bottom() - 0.9 * frame.Plot.height());
        QCOMPARE(At(image, share), QColor("#96A6FF"));
    }

    void oneBucketShowsDotsOnly() {
        const std::vector<UsageBucket> buckets{
            Bucket(3, 1, 100, 60, 0, "0", 0)};  // off the grid lines
        const auto image = Render(buckets);
        const auto frame = TimelineFrame::For(size_, 44, 1);
        // One third of the height puts the dot at 186 - 58.67 = 127.33.
        const double hit = frame.Plot.bottom() - 176.0 / 3;
        QCOMPARE(At(image, QPointF(frame.SlotCentre(0), hit)), QColor("#2DD4BF"));
        QCOMPARE(At(image, QPointF(frame.SlotCentre(0), frame.Plot.bottom() - 0.6 * 176)),
                 QColor("#96A6FF"));
        // A single point spans no width, so there must be no area below it and, in the next two
        // checks, no line to either side.
        QCOMPARE(At(image, QPointF(frame.SlotCentre(0), frame.Plot.bottom() - 20)), kBackground);
        QCOMPARE(At(image, QPointF(frame.SlotCentre(0) + 20, hit)), kBackground);
        QCOMPARE(At(image, QPointF(frame.SlotCentre(0) - 20, hit)), kBackground);
    }

    void hoverShowsAGuideAndATooltip() {
        const std::vector<UsageBucket> buckets{Bucket(4, 3, 15'000, 12'000, 0, "0", 0),
                                               Bucket(0, 0, 0, 0, 0, "0", 1)};
        const auto frame = TimelineFrame::For(size_, 44, buckets.size());
        const auto image = Render(buckets, 1, QPointF(frame.SlotCentre(1), 30));
        // The dashed guide stands at the slot's centre; the tooltip sits to the pointer's left
        // there.
        bool guide = false;
        // A single pixel could fall into a gap between dashes, so one coloured pixel anywhere in
        // the column is enough.
        for (int y = 100; y < 186; ++y) {
            guide =
                guide || image.pixelColor(static_cast<int>(frame.SlotCentre(1)), y) != kBackground;
        }
        QVERIFY(guide);
        // Counts pixels instead of testing one spot, because the box's size and the text on it
        // vary with the font.
        QVERIFY(CountColour(image, Over(ChartDrawing::TooltipBackground()), 2) > 500);
        // One sentence stands in for both rates, since an interval without requests has nothing to
        // divide by.
        QCOMPARE(UsageChartModel::CacheTooltip(buckets[1], "day", UsageFormat()).Lines,
                 (std::vector<std::string>{"No requests in this interval"}));
        QCOMPARE(UsageChartModel::CacheTooltip(buckets[0], "day", UsageFormat()).Lines,
                 (std::vector<std::string>{"Turns hitting cache: 75% (3/4)",
                                           "Cached input share: 80% (12K / 15K)"}));
    }

    void emptyChartDrawsFiveGridLines() {
        const auto image = Render({});
        const auto frame = TimelineFrame::For(size_, 44, 0);
        // The lines stand at 0, 25, 50, 75 and 100 %, which is y = 186, 142, 98, 54 and 10.
        for (int k = 0; k <= 4; ++k) {
            const double y = frame.Plot.bottom() - 0.25 * k * frame.Plot.height();
            QVERIFY(At(image, QPointF(200, y)) != kBackground);
        }
        QCOMPARE(CountColour(image, QColor("#2DD4BF")), 0);
    }
};

// The rows are stored out of order, with totals of 11,000, 55,000 and 2,500 tokens, so the tests
// notice if the chart stops sorting by its metric. The last provider is only a space.
class ModelChartTest : public QObject {
    Q_OBJECT
    std::vector<ModelUsageRow> models_{Model("small", "openai", 2, 1, 10'000, 5'000, 1'000),
                                       Model("large", "anthropic", 4, 3, 50'000, 40'000, 5'000),
                                       Model("no provider", " ", 1, 0, 2'000, 0, 500)};

  private slots:
    void barsInTheirColours() {
        const QSizeF size(500, ModelChartHeight(models_.size()));
        auto image = Canvas(size);
        QPainter painter(&image);
        ModelBreakdownChart::Render(painter, size, {models_, QStringLiteral("tokens"), -1, {}},
                                    UsageFormat());
        painter.end();
        const auto columns = ModelColumns::For(500);
        // The largest row comes first and fills its track.
        const auto first = ModelBar(models_[1], UsageChartModel::ModelMetric::Tokens, 55'000,
                                    columns, ModelRowTop(0));
        QCOMPARE(Inside(image, first[1].Rect), QColor("#2DD4BF"));
        QCOMPARE(Inside(image, first[2].Rect), QColor("#4263FF"));
        QCOMPARE(Inside(image, first[3].Rect), QColor("#FB923C"));
        // The second row's bar ends early: the track shows after it.
        QCOMPARE(At(image, QPointF(columns.BarLeft + columns.Bar - 5, ModelRowTop(1) + 17)),
                 QColor("#0D1018"));
        // Nothing right of the value column's texts.
        for (int y = 0; y < image.height(); ++y) QCOMPARE(image.pixelColor(497, y), kBackground);
    }

    void hoveredRowAndTooltip() {
        const QSizeF size(500, ModelChartHeight(models_.size()));
        auto image = Canvas(size);
        QPainter painter(&image);
        ModelBreakdownChart::Render(
            painter, size, {models_, QStringLiteral("tokens"), 1, QPointF(450, 50)}, UsageFormat());
        painter.end();
        // x = 140 is in the label column and 30 is below the bar's lower edge at 25, so the pixel
        // shows the row's highlight and not the bar.
        QVERIFY(
            Near(At(image, QPointF(140, ModelRowTop(1) + 30)), Over(ChartDrawing::HoverFill())));
        QVERIFY(CountColour(image, Over(ChartDrawing::TooltipBackground()), 2) > 500);
    }

    void itemHeightAndHover() {
        ModelBreakdownChart chart;
        // Without models the item still asks for one row's height, so a layout does not collapse
        // it.
        QCOMPARE(chart.implicitHeight(), 48.0);
        QCOMPARE(chart.implicitWidth(), 480.0);
        QList<ModelUsageRow> twelve;
        for (int i = 0; i < 12; ++i) twelve << Model("m", "p", i, 0, 100, 0, 0);
        chart.setModels(twelve);
        // Twelve rows give the height of ten; the item must take its height from the capped
        // figure.
        QCOMPARE(chart.implicitHeight(), 372.0);
        chart.setModels(QList<ModelUsageRow>(models_.begin(), models_.end()));
        QCOMPARE(chart.implicitHeight(), 120.0);
        chart.setSize(QSizeF(500, 120));
        chart.pointerMoved(QPointF(300, 3));
        QCOMPARE(chart.hoveredIndex(), 0);
        chart.pointerMoved(QPointF(0, 80));
        QCOMPARE(chart.hoveredIndex(), 2);
        // Three rows end at 6 + 3 x 36 = 114, so 115 is below the last one although it is still
        // inside the item.
        chart.pointerMoved(QPointF(0, 115));
        QCOMPARE(chart.hoveredIndex(), -1);
        // y = 50 lies in row 1. The hovered index names a position in the drawn order and not a
        // model, so another metric may put a different model under it.
        chart.pointerMoved(QPointF(0, 50));
        chart.setMetric(QStringLiteral("requests"));
        QCOMPARE(chart.hoveredIndex(), 1);  // the index stays over a new order
        chart.pointerExited();
        QCOMPARE(chart.hoveredIndex(), -1);
        QCOMPARE(chart.summary(), QStringLiteral("3 models"));
    }

    void emptyDrawsNothing() {
        auto image = Canvas(QSizeF(500, 48));
        QPainter painter(&image);
        // Row 0 is named as hovered but does not exist; drawing must stop before it looks the row
        // up.
        ModelBreakdownChart::Render(painter, QSizeF(500, 48),
                                    {{}, QStringLiteral("tokens"), 0, QPointF(10, 10)},
                                    UsageFormat());
        painter.end();
        QCOMPARE(CountColour(image, kBackground), 500 * 48);
    }
};

// Loads the charts from QML, so it also covers the module's registration and the accessible
// properties, which the painting tests do not touch.
class ChartItemTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QQmlEngine> engine_;

    // Compiles QML from a string and hands the root object to the caller. A failed load gives null
    // after logging the errors, so callers must check the result before they use it.
    std::unique_ptr<QObject> Create(const char* qml) {
        QQmlComponent component(engine_.get());
        component.setData(qml, QUrl("qrc:/test.qml"));
        std::unique_ptr<QObject> object(component.create());
        if (!object) qWarning() << component.errors();
        return object;
    }

  private slots:
    void init() {
        // Each test gets a fresh engine, so no loaded component carries over from the one before.
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));  // where the compiled modules live
    }
    // Runs after the test's local objects are gone, which is the order needed: objects made from
    // QML must not outlive their engine.
    void cleanup() { engine_.reset(); }

    void accessibleGraphicsNamedByTheirHeadings() {
        // The model chart gets no height here, so it takes its implicit height, which the checks
        // further down follow as rows arrive.
        auto window = Create(
            "import QtQuick\nimport Brelk.Usage\nWindow { width: 600; height: 700; visible: true\n"
            "Column { TokenTimelineChart { objectName: 'tokens'; width: 600; height: 210 }\n"
            "CacheHitTimelineChart { objectName: 'cache'; width: 600; height: 210 }\n"
            "ModelBreakdownChart { objectName: 'models'; width: 600 } } }");
        QVERIFY(window);
        const std::pair<const char*, const char*> charts[] = {{"tokens", "Tokens over time"},
                                                              {"cache", "Cache hit rate over time"},
                                                              {"models", "Usage by model"}};
        for (const auto& [name, heading] : charts) {
            auto* item = window->findChild<QQuickItem*>(name);
            QVERIFY(item);
            auto* accessible = QAccessible::queryAccessibleInterface(item);
            QVERIFY(accessible);
            QCOMPARE(accessible->role(), QAccessible::Graphic);
            QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(heading));
        }
        auto* tokens = qobject_cast<TokenTimelineChart*>(window->findChild<QQuickItem*>("tokens"));
        QVERIFY(tokens);
        // The larger bucket holds 5,000 + 2,300 = 7,300 tokens, which the description gives as
        // 7.3K. Reading it after setBuckets shows that the text follows the data.
        tokens->setBuckets(
            {Bucket(1, 0, 5'000, 0, 2'300, "0", 0), Bucket(1, 0, 100, 0, 0, "0", 1)});
        QCOMPARE(QAccessible::queryAccessibleInterface(tokens)->text(QAccessible::Description),
                 QStringLiteral("2 intervals, Total tokens: up to 7.3K"));
        auto* models = qobject_cast<ModelBreakdownChart*>(window->findChild<QQuickItem*>("models"));
        QCOMPARE(models->height(), 48.0);
        models->setModels({Model("a", "p", 1, 0, 1, 0, 0), Model("b", "p", 1, 0, 1, 0, 0),
                           Model("c", "", 1, 0, 1, 0, 0)});
        QCOMPARE(models->height(), 120.0);  // the item's height follows its rows
        QCOMPARE(QAccessible::queryAccessibleInterface(models)->text(QAccessible::Description),
                 QStringLiteral("3 models"));
    }

    void pointerHoverReachesTheItem() {
        auto object = Create(
            "import QtQuick\nimport Brelk.Usage\nWindow { width: 400; height: 210; visible: true\n"
            "TokenTimelineChart { objectName: 'tokens'; anchors.fill: parent } }");
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        QVERIFY(window);
        // Mouse events need a window that is on screen, so the test waits for that before it moves
        // the pointer.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* chart = qobject_cast<TokenTimelineChart*>(window->findChild<QQuickItem*>("tokens"));
        chart->setBuckets({Bucket(1, 0, 5'000, 0, 2'300, "0", 0), Bucket(1, 0, 100, 0, 0, "0", 1)});
        // Two buckets share the plot's 336, so slots are 168 wide: x = 300 is in slot 1 and x =
        // 100 in slot 0. Delivery goes through the event loop, hence the retrying comparisons.
        QTest::mouseMove(window, QPoint(300, 100));
        QTRY_COMPARE(chart->hoveredIndex(), 1);
        QTest::mouseMove(window, QPoint(100, 100));
        QTRY_COMPARE(chart->hoveredIndex(), 0);
        // Grabbing renders the scene once, which takes the item through its real paint path with a
        // tooltip showing.
        const QImage shot = window->grabWindow();
        QVERIFY(!shot.isNull());
    }
};

// The width of a legend on one line, as the chart headers size it.
class ChildrenExtentTest : public QObject {
    Q_OBJECT

    static std::unique_ptr<QQuickItem> Child(QQuickItem& container, double implicitWidth) {
        // The container is only the visual parent; the returned pointer owns the child. Callers
        // declare the container first so that it is destroyed last.
        auto child = std::make_unique<QQuickItem>();
        child->setParentItem(&container);
        child->setImplicitWidth(implicitWidth);
        return child;
    }

  private slots:
    void sumsTheChildrenWithTheSpacingBetween() {
        QQuickItem container;
        const auto first = Child(container, 40);
        const auto second = Child(container, 25);
        const auto third = Child(container, 10);
        ChildrenExtent extent;
        extent.setSpacing(10);
        // Spacing alone must not give a width while there is no container to measure.
        QCOMPARE(extent.width(), 0.0);  // no container yet
        extent.setContainer(&container);
        // Spacing counts between neighbours only: 40 + 25 + 10 plus two gaps of 10 is 95, with
        // nothing before the first or after the last.
        QCOMPARE(extent.width(), 40.0 + 10 + 25 + 10 + 10);
        extent.setSpacing(4);
        QCOMPARE(extent.width(), 40.0 + 4 + 25 + 4 + 10);
    }

    void followsImplicitWidthsAndChildren() {
        QQuickItem container;
        auto first = Child(container, 30);
        ChildrenExtent extent;
        extent.setSpacing(8);
        extent.setContainer(&container);
        QCOMPARE(extent.width(), 30.0);
        // Attached after the container is set, so the count below covers only the child's change
        // of width.
        QSignalSpy changed(&extent, &ChildrenExtent::widthChanged);
        first->setImplicitWidth(50);
        QCOMPARE(extent.width(), 50.0);
        QCOMPARE(changed.count(), 1);
        // This child arrives after the container was set, so the extent must watch the list of
        // children as well as their widths, and then follow the newcomer too.
        const auto second = Child(container, 20);
        QCOMPARE(extent.width(), 50.0 + 8 + 20);
        second->setImplicitWidth(22);
        QCOMPARE(extent.width(), 50.0 + 8 + 22);
        // Destroying the child takes it out of the container; its gap has to go with it, which
        // leaves 22 and not 30.
        first.reset();  // a child that goes no longer counts
        QCOMPARE(extent.width(), 22.0);
        extent.setContainer(nullptr);
        QCOMPARE(extent.width(), 0.0);
        // The child lives on in the old container, but a change there must no longer reach the
        // extent.
        second->setImplicitWidth(90);
        QCOMPARE(extent.width(), 0.0);
    }
};

// Returns the number of failures, so zero means success. The application object comes first
// because fonts, windows and QML need it, and it outlives every test class.
int RunTests(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    // Locale and TZ are fixed before any test runs, so figures and bucket dates do not depend on
    // the machine's settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    qputenv("TZ", "UTC");
    // Built after the application object, which removes the options Qt itself understands from
    // argc and argv; the runner sees what remains.
    brelk::desktop::TestRunner tests(argc, argv);
    tests.Run<UsageCultureTest>();
    tests.Run<ChartGeometryTest>();
    tests.Run<TokenChartTest>();
    tests.Run<CacheChartTest>();
    tests.Run<ModelChartTest>();
    tests.Run<ChartItemTest>();
    tests.Run<ChildrenExtentTest>();
    return tests.Failures();
}

}  // namespace usage_chart_tests

#include "usage_chart_tests.moc"
