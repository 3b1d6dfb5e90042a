// The flow editor's view over a 500-node, 600-wire flow with the software renderer: the time
// from the flow file to a painted canvas (reading it into a flow tab, building the view, the
// first frame); one pan frame as the window's own render loop presents it (the view moved,
// then the time until the frame is on screen, and the frame's own work from its start to its
// presentation), at three zooms while the view sweeps across the whole flow; and, beside it,
// the older figure of a pan or zoom followed by a full repaint and read-back of the window
// (grabWindow), with its 95th percentile.
// The platform is the environment's (run it under Xvfb with QT_QPA_PLATFORM=xcb), offscreen
// when none is set; QT_QUICK_BACKEND picks another renderer than the software one.
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_scale.hpp"
#include "desktop_bench_app.hpp"
#include "flow_catalog.hpp"
#include "flow_tab_view_model.hpp"
#include "local_network.hpp"
#include "session_indicators.hpp"
#include "test_window.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FlowViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)

namespace {

using namespace brelk;
using namespace brelk::desktop;

constexpr int kNodes = 500;
constexpr int kWires = 600;

QGuiApplication& app() {
    static QGuiApplication& instance = []() -> QGuiApplication& {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            qputenv("QT_QUICK_BACKEND", "software");
        auto& made = brelk::bench::desktop_app<QGuiApplication>("bench-desktop-flow-panel");
        theme::install(made);
        return made;
    }();
    return instance;
}

// Format nodes on a grid of 25 columns, each feeding the next through its first input, and the
// first 100 also feeding the one after next through its second: 499 + 101 wires.
std::string FlowText() {
    const auto id = [](int i) { return "n" + std::to_string(1000 + i); };
    std::string out = "schemaVersion: '0.1'\nid: bench_panel\nname: Panel\nnodes:\n";
    for (int i = 0; i < kNodes; ++i)
        out += "  - {id: " + id(i) +
               ", typeId: text.format, parameters: {template: '{in1} {in2}'}, ui: {x: " +
               std::to_string(32 + 272 * (i % 25)) + ", y: " + std::to_string(32 + 176 * (i / 25)) +
               "}}\n";
    out += "connections:\n";
    int wires = 0;
    const auto wire = [&](int from, int to, const char* port) {
        out += "  - {id: w" + std::to_string(wires++) + ", fromNode: " + id(from) +
               ", fromPort: result, toNode: " + id(to) + ", toPort: " + port + "}\n";
    };
    for (int i = 0; i + 1 < kNodes; ++i) wire(i, i + 1, "in1");
    for (int i = 0; wires < kWires; ++i) wire(i, i + 2, "in2");
    return out;
}

// The flow file in a temporary project.
struct Project {
    QTemporaryDir folder;
    std::string path;

    Project() {
        std::filesystem::create_directories(folder.path().toStdString() + "/flows");
        path = folder.path().toStdString() + "/flows/panel.brelkflow";
        std::ofstream(path) << FlowText();
    }
};

// A flow tab read from the project's file, shown in a FlowPanel in a 1280 × 800 window.
struct Panel {
    SessionIndicators indicators;
    std::unique_ptr<FlowTabViewModel> tab;
    theme::LocalOnlyNetworkFactory network{std::make_shared<theme::NetworkCounts>()};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    explicit Panel(const Project& project) {
        theme::prepare(engine, network);
        tab = std::make_unique<FlowTabViewModel>(
            project.path,
            SessionTabBuilder{.Project = project.folder.path().toStdString(),
                              .Send = [](const tov::TovCommand&,
                                         CommandDone done) { done(tov::CommandReply::success()); },
                              .Indicators = &indicators});
        bool read = false;
        tab->Refresh(FlowCatalog::Open(project.folder.path().toStdString()), [&] { read = true; });
        if (!QTest::qWaitFor([&] { return read; }, 20000)) qFatal("the flow was not read");
        if (tab->Canvas().Nodes().size() != std::size_t(kNodes) ||
            tab->Canvas().Connections().size() != std::size_t(kWires))
            qFatal("the flow has %d nodes and %d wires", int(tab->Canvas().Nodes().size()),
                   int(tab->Canvas().Connections().size()));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Brelk.FlowViews\nFlowPanel {}\n",
                          QUrl("qrc:/bench.qml"));
        window = ShowInWindow(component, {{"model", QVariant::fromValue<QObject*>(tab.get())}},
                              {1280, 800}, ItemFit::Both);
        if (!window) qFatal("the panel did not show");
        Frame();
    }
    // Draws one frame as the window would and waits for it.
    void Frame() { (void)window->grabWindow(); }
    FlowCanvasController& Canvas() { return tab->Canvas(); }
};

// One frame of the window's own render loop after a change: from the change to the frame's
// presentation, and the frame's own work (from the start of the frame to its presentation).
struct PresentedFrame {
    double Presented_ms = 0;
    double Work_ms = 0;
};

template <class Change>
PresentedFrame NextFrame(QQuickWindow& window, Change&& change) {
    // The render loop may present from its own thread: the times are stamped where the signals
    // are raised and the wait ends through the event loop.
    QElapsedTimer clock;
    std::atomic<qint64> begun{-1};
    std::atomic<qint64> presented{-1};
    QEventLoop loop;
    const auto started = QObject::connect(
        &window, &QQuickWindow::beforeFrameBegin, &window,
        [&] {
            qint64 none = -1;
            begun.compare_exchange_strong(none, clock.nsecsElapsed());
        },
        Qt::DirectConnection);
    const auto swapped = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            qint64 none = -1;
            if (presented.compare_exchange_strong(none, clock.nsecsElapsed()))
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    QTimer::singleShot(10000, &loop, [&] { qFatal("no frame was presented within 10 s"); });
    clock.start();
    change();
    loop.exec();
    QObject::disconnect(started);
    QObject::disconnect(swapped);
    const qint64 begin = begun.load() < 0 ? 0 : begun.load();
    return {double(presented.load()) / 1e6, double(presented.load() - begin) / 1e6};
}

// The renderer and platform the frames were drawn with.
std::string RendererLabel(QQuickWindow& window) {
    const auto api = window.rendererInterface()->graphicsApi();
    const char* renderer = api == QSGRendererInterface::Software ? "software"
                           : api == QSGRendererInterface::OpenGL ? "opengl"
                                                                 : "other";
    return std::string(renderer) + " renderer, " + QGuiApplication::platformName().toStdString();
}

double Percentile(std::vector<double> values, int percent) {
    std::sort(values.begin(), values.end());
    return values.empty()
               ? 0
               : values[std::min(values.size() - 1, values.size() * std::size_t(percent) / 100)];
}

// Pans at a fixed zoom (the argument, in percent) by 37 × 23 pixels a frame, sweeping across
// the flow and turning at its edges; each iteration is one moved view and its presented frame.
void BM_PanFrame(benchmark::State& state) {
    app();
    const Project project;
    Panel panel(project);
    FlowCanvasController& canvas = panel.Canvas();
    const double zoom = double(state.range(0)) / 100;
    canvas.SetViewportZoom(zoom);
    canvas.SetViewportLocation({0, 0});
    (void)NextFrame(*panel.window, [] {});
    // The viewport's reach: the flow's extent less what the canvas (at most the window) shows.
    QRectF flow;
    for (const auto* node : canvas.Nodes().toVector()) flow |= node->Footprint();
    const QSizeF shown = QSizeF(panel.window->size()) / zoom;
    const QRectF reach(flow.topLeft(), QSizeF(std::max(1.0, flow.width() - shown.width() / 2),
                                              std::max(1.0, flow.height() - shown.height() / 2)));
    QPointF direction(37 / zoom, 23 / zoom);
    std::vector<double> presented;
    std::vector<double> work;
    for (auto _ : state) {
        const PresentedFrame frame = NextFrame(*panel.window, [&] {
            QPointF at = canvas.ViewportLocation() + direction;
            if (at.x() < reach.left() || at.x() > reach.right()) direction.rx() = -direction.x();
            if (at.y() < reach.top() || at.y() > reach.bottom()) direction.ry() = -direction.y();
            at = QPointF(std::clamp(at.x(), reach.left(), reach.right()),
                         std::clamp(at.y(), reach.top(), reach.bottom()));
            canvas.SetViewportLocation(at);
        });
        state.SetIterationTime(frame.Presented_ms / 1e3);
        presented.push_back(frame.Presented_ms);
        work.push_back(frame.Work_ms);
    }
    state.counters["p95_ms"] = Percentile(presented, 95);
    state.counters["max_ms"] = Percentile(presented, 100);
    state.counters["work_ms"] = Percentile(work, 50);
    state.counters["work_p95_ms"] = Percentile(work, 95);
    state.SetLabel(RendererLabel(*panel.window));
}
BENCHMARK(BM_PanFrame)
    ->Arg(100)
    ->Arg(50)
    ->Arg(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brelk::bench::unless_smoke(300, 2));

void BM_FlowFileToPaintedCanvas(benchmark::State& state) {
    app();
    const Project project;
    std::optional<Panel> panel;
    for (auto _ : state) {
        panel.emplace(project);
        state.PauseTiming();
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["nodes"] = kNodes;
    state.counters["wires"] = kWires;
}
BENCHMARK(BM_FlowFileToPaintedCanvas)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brelk::bench::unless_smoke(5, 1));

// Alternates pans and zooms about the middle; each iteration is one changed viewport and its
// drawn frame. Reports the 95th percentile of the frames.
void BM_PanZoomFrame(benchmark::State& state) {
    app();
    const Project project;
    Panel panel(project);
    std::vector<double> frames;
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        FlowCanvasController& canvas = panel.Canvas();
        if (step % 2 == 0) {
            const QPointF at = canvas.ViewportLocation();
            canvas.SetViewportLocation(
                {at.x() + (step % 40 < 20 ? 37 : -37), at.y() + (step % 60 < 30 ? 23 : -23)});
        } else {
            const double zooms[] = {1.0, 0.8, 0.6, 0.45, 0.3, 0.45, 0.6, 0.8, 1.0, 1.25};
            canvas.SetViewportZoom(zooms[(step / 2) % std::size(zooms)]);
        }
        panel.Frame();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        ++step;
    }
    state.counters["p95_ms"] = Percentile(frames, 95);
    state.counters["max_ms"] = Percentile(frames, 100);
}
BENCHMARK(BM_PanZoomFrame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brelk::bench::unless_smoke(300, 2));

}  // namespace
