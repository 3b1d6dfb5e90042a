// The flow editor's view over a 500-node, 600-wire flow with the software renderer: the time
// from the flow file to a painted canvas (reading it into a flow tab, building the view, the
// first frame), and one frame of panning or zooming the canvas, with its 95th percentile.
// The platform is the environment's (run it under Xvfb with QT_QPA_PLATFORM=xcb), offscreen
// when none is set.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
        out += "  - {id: " + id(i) + ", typeId: text.format, parameters: {template: '{in1} {in2}'}, ui: {x: " +
               std::to_string(32 + 272 * (i % 25)) + ", y: " + std::to_string(32 + 176 * (i / 25)) + "}}\n";
    out += "connections:\n";
    int wires = 0;
    const auto wire = [&](int from, int to, const char* port) {
        out += "  - {id: w" + std::to_string(wires++) + ", fromNode: " + id(from) + ", fromPort: result, toNode: " +
               id(to) + ", toPort: " + port + "}\n";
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
            project.path, FlowTabHost{.Project = project.folder.path().toStdString(),
                                      .Send = [](const tov::TovCommand&, SessionSendDone done) {
                                          done(tov::CommandReply::success());
                                      },
                                      .Indicators = &indicators});
        bool read = false;
        tab->Refresh(FlowCatalog::Open(project.folder.path().toStdString()), [&] { read = true; });
        if (!QTest::qWaitFor([&] { return read; }, 20000)) qFatal("the flow was not read");
        if (tab->Canvas().Nodes().size() != std::size_t(kNodes) ||
            tab->Canvas().Connections().size() != std::size_t(kWires))
            qFatal("the flow has %d nodes and %d wires", int(tab->Canvas().Nodes().size()),
                   int(tab->Canvas().Connections().size()));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Brelk.FlowViews\nFlowPanel {}\n", QUrl("qrc:/bench.qml"));
        window = ShowInWindow(component, {{"model", QVariant::fromValue<QObject*>(tab.get())}}, {1280, 800},
                              ItemFit::Both);
        if (!window) qFatal("the panel did not show");
        Frame();
    }
    // Draws one frame as the window would and waits for it.
    void Frame() { (void)window->grabWindow(); }
    FlowCanvasController& Canvas() { return tab->Canvas(); }
};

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
BENCHMARK(BM_FlowFileToPaintedCanvas)->Unit(benchmark::kMillisecond)->Iterations(5);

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
            canvas.SetViewportLocation({at.x() + (step % 40 < 20 ? 37 : -37), at.y() + (step % 60 < 30 ? 23 : -23)});
        } else {
            const double zooms[] = {1.0, 0.8, 0.6, 0.45, 0.3, 0.45, 0.6, 0.8, 1.0, 1.25};
            canvas.SetViewportZoom(zooms[(step / 2) % std::size(zooms)]);
        }
        panel.Frame();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        ++step;
    }
    std::sort(frames.begin(), frames.end());
    state.counters["p95_ms"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
    state.counters["max_ms"] = frames.back();
}
BENCHMARK(BM_PanZoomFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
