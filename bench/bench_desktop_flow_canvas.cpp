// The flow editor's canvas with a 2,000-node, 2,000-wire flow: loading the text into the
// canvas (read, checks, graph, one view model per node and connector, the drawn
// connections) and one edit on the loaded flow (a parameter change: the undo text, the
// change, its port reconciliation and the new text).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <stdexcept>
#include <string>

#include "desktop_bench_app.hpp"
#include "flow_canvas_controller.hpp"
#include "flow_metadata_registry.hpp"

namespace {

using namespace brelk::desktop;

constexpr int kNodes = 2000;  // the figure asked for; 1,000 and 4,000 show the growth

void ensure_application() {
    brelk::bench::desktop_app<QCoreApplication>("bench-desktop-flow-canvas");
}

// Format nodes in a grid, each feeding the next through its first input, and the first
// also feeding the third's second input: as many wires as nodes.
std::string flow_text(int nodes) {
    const auto id = [](int i) { return "n_" + std::to_string(100000 + i); };
    std::string out = "schemaVersion: \"0.1\"\nid: bench_canvas\nname: Canvas\nnodes:\n";
    for (int i = 0; i < nodes; ++i) {
        out += "  - id: " + id(i) +
               "\n    typeId: text.format\n    parameters:\n      inputCount: \"2\"\n";
        out += "      template: \"{in1} and {in2}\"\n    ui:\n      x: " +
               std::to_string(40 + 260 * (i % 40)) +
               "\n      y: " + std::to_string(40 + 120 * (i / 40)) + "\n";
    }
    out += "connections:\n";
    const auto wire = [&](int n, int from, int to, const char* port) {
        out += "  - id: c_" + std::to_string(100000 + n) + "\n    fromNode: " + id(from) +
               "\n    fromPort: result\n    toNode: " + id(to) + "\n    toPort: " + port + "\n";
    };
    for (int i = 0; i + 1 < nodes; ++i) wire(i, i, i + 1, "in1");
    wire(nodes, 0, 2, "in2");
    return out;
}

void BM_LoadFlowIntoCanvas(benchmark::State& state) {
    ensure_application();
    const int nodes = int(state.range(0));
    const std::string text = flow_text(nodes);
    FlowCanvasController canvas(FlowMetadataRegistry::Default(), {});
    for (auto _ : state) {
        if (!canvas.LoadFromText(text, "Canvas", true))
            throw std::runtime_error(canvas.ParseError().toStdString());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    if (canvas.Nodes().size() != std::size_t(nodes) ||
        canvas.Connections().size() != std::size_t(nodes))
        throw std::runtime_error("not loaded");
    state.counters["nodes"] = double(canvas.Nodes().size());
    state.counters["wires"] = double(canvas.Connections().size());
}
BENCHMARK(BM_LoadFlowIntoCanvas)->Arg(1000)->Arg(kNodes)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_EditLoadedCanvas(benchmark::State& state) {
    ensure_application();
    FlowCanvasController canvas(FlowMetadataRegistry::Default(), {});
    if (!canvas.LoadFromText(flow_text(int(state.range(0))), "Canvas", true))
        throw std::runtime_error(canvas.ParseError().toStdString());
    (void)canvas.Text();
    int round = 0;
    for (auto _ : state) {
        canvas.UpdateParameter("n_100500", "template",
                               "{in1} then {in2} #" + std::to_string(round++));
        if (!canvas.ActionError().isEmpty())
            throw std::runtime_error(canvas.ActionError().toStdString());
    }
    state.counters["undo_steps"] = double(canvas.CanUndo() ? FlowCanvasController::kUndoLimit : 0);
}
BENCHMARK(BM_EditLoadedCanvas)->Arg(1000)->Arg(kNodes)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
