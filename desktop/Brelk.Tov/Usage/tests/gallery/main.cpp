// brelk-tov-usage-gallery <folder>: draws the three usage charts with sample data, with a
// hovered tooltip and empty, and saves the window as <folder>/usage-charts.png. A test tool,
// never staged; run it offscreen (QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software).

#include <QtQml/qqmlextensionplugin.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "cache_hit_timeline_chart.hpp"
#include "chart_geometry.hpp"
#include "model_breakdown_chart.hpp"
#include "theme.hpp"
#include "token_timeline_chart.hpp"
#include "usage_samples.hpp"

// Fills the charts of a QML window with fixed sample data, simulates a pointer over some of them,
// and saves one picture of the window. Data is set before the pointer moves, since hit testing
// needs buckets and rows to find anything. The picture is taken from the event loop after a frame
// has been shown, and the exit code tells whether saving worked.
Q_IMPORT_QML_PLUGIN(Brelk_UsagePlugin)

using namespace brelk::desktop;
using brelk::tov::ModelUsageRow;
using brelk::tov::UsageBucket;

namespace {

QList<UsageBucket> SampleBuckets() {
    QList<UsageBucket> buckets;
    const auto start = *brelk::tov::codec::parse_time("2025-03-01T00:00:00Z");
    // The 14 values include two zeros, so the timelines also show buckets without usage. Their
    // number must match the 14 given to the frames in main.
    const std::int64_t totals[] = {42'000, 65'500, 0,      18'200, 120'000, 96'000, 71'000,
                                   8'000,  0,      54'000, 88'000, 133'000, 47'000, 62'000};
    for (std::size_t i = 0; i < std::size(totals); ++i) {
        UsageBucket bucket;
        bucket.start_utc = start + std::chrono::days(i);
        const std::int64_t total = totals[i];
        bucket.requests = total == 0 ? 0 : static_cast<std::int64_t>(4 + i % 5);
        // Hits stay between 1 and requests - 1 for buckets with usage: at least 4 requests, less 1
        // to 3. Bucket 4 has 8 requests and 6 hits.
        bucket.cache_hit_requests =
            bucket.requests == 0 ? 0 : bucket.requests - 1 - static_cast<std::int64_t>(i % 3);
        bucket.input_tokens = total * 8 / 10;
        // The cached share varies by bucket from 30 percent up to at most 89. Bucket 4 has 96,000
        // input tokens, of which 58 percent, or 55,680, are cached.
        bucket.cached_input_tokens =
            bucket.input_tokens * static_cast<std::int64_t>(30 + (i * 7) % 60) / 100;
        // Output is the remainder rather than a share of its own, so input and output add up to
        // the total in spite of integer division.
        bucket.output_tokens = total - bucket.input_tokens;
        bucket.cost_usd = *brelk::tov::codec::Decimal::parse(total == 0 ? "0" : "0.42");
        buckets << bucket;
    }
    return buckets;
}

QList<ModelUsageRow> SampleModels() {
    // The rows cover special cases of the drawing: a name long enough to be cut with an ellipsis,
    // two models given without a cost, and a provider of one space, which counts as blank and
    // leaves out the second line.
    QList<ModelUsageRow> models{
        usage_samples::Model("claude-sonnet-4-5", "anthropic", 48, 41, 610'000, 498'000, 42'000,
                             "3.1204", 48),
        usage_samples::Model("gpt-5-mini-with-a-very-long-model-name", "openai", 31, 12, 220'000,
                             60'000, 18'500, "0.2210", 31),
        usage_samples::Model("qwen3-coder", "openrouter", 12, 3, 96'000, 12'000, 9'400),
        usage_samples::Model("local-llama", " ", 7, 0, 21'000, 0, 3'100)};
    // Elapsed time follows the requests at 2,350 ms each, so 48 requests give 112,800 ms.
    for (auto& row : models) row.total_elapsed_ms = row.requests * 2'350;
    return models;
}

// An item of the window's scene by its object name (Repeater delegates are only in the item tree).
QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems()) {
        // Searches depth first and returns the first match, so object names should be unique
        // within the window.
        if (auto* found = FindItem(child, name)) return found;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));  // where the compiled modules live
    engine.load(QUrl("qrc:/usage-gallery/UsageGallery.qml"));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    const auto find = [&](const QByteArray& name) {
        auto* item = FindItem(window->contentItem(), QString::fromLatin1(name));
        // qFatal ends the program, so a missing name stops the run here instead of returning null
        // to the callers below.
        if (!item) qFatal("no item %s", name.constData());
        return item;
    };

    // Only these two sets get data; a chart under any other name keeps what it started with.
    for (const char* kind : {"data", "hovered"}) {
        const QByteArray suffix = QByteArray("-") + kind;
        qobject_cast<TimelineChart*>(find("tokens" + suffix))->setBuckets(SampleBuckets());
        qobject_cast<TimelineChart*>(find("cache" + suffix))->setBuckets(SampleBuckets());
        qobject_cast<ModelBreakdownChart*>(find("models" + suffix))->setModels(SampleModels());
    }
    // Hover the fifth bucket of each timeline and the second model row; the cache chart near
    // its right edge, so its tooltip stands to the pointer's left.
    const auto tokens =
        ChartGeometry::TimelineFrame::For(QSizeF(410, 210), TokenTimelineChart::kLeftMargin, 14);
    // The frame repeats the chart's own layout for a size of 410 by 210, so the slot centre is
    // right only while the QML gives the chart that size. The y of 120 lies inside the plot, which
    // runs from 10 to 186.
    qobject_cast<TimelineChart*>(find("tokens-hovered"))
        ->pointerMoved(QPointF(tokens.SlotCentre(4), 120));
    const auto cache =
        ChartGeometry::TimelineFrame::For(QSizeF(410, 210), CacheHitTimelineChart::kLeftMargin, 14);
    // Index 12 is the last but one of the 14 slots.
    qobject_cast<TimelineChart*>(find("cache-hovered"))
        ->pointerMoved(QPointF(cache.SlotCentre(12), 60));
    // (50 - 6) / 36 is 1.22, which truncates to row 1, the second one.
    qobject_cast<ModelBreakdownChart*>(find("models-hovered"))->pointerMoved(QPointF(240, 50));

    // The connection fires once, so later frames start no further timer and only one picture is
    // saved. The lambdas capture by reference, which works because `window` and `folder` live in
    // main until exec returns.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [&] {
            // The extra 100 ms give updates that follow the first frame time to be drawn before
            // the grab.
            QTimer::singleShot(100, &app, [&] {
                const QString path = QDir(folder).filePath(QStringLiteral("usage-charts.png"));
                const bool saved = window->grabWindow().save(path);
                std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
                // Ends the event loop; the code becomes the return value of exec and so of the
                // program.
                QGuiApplication::exit(saved ? 0 : 1);
            });
        },
        Qt::SingleShotConnection);
    return QGuiApplication::exec();
}
