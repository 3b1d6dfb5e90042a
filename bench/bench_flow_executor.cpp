// The flow executor's scheduling pass over 10,000 no-op nodes, as a chain and as
// independent nodes, with a runner that completes every node at once. The time per node
// is the total over the node count (target: at most 20 µs).

#include <benchmark/benchmark.h>

#include <string>

#include "brelk/flow_engine/graph.hpp"
#include "stub_runner.hpp"

namespace {

using namespace brelk::flow;

constexpr int kNodes = 10'000;

std::string node_id(int i) {
    std::string digits = std::to_string(i);
    return "n" + std::string(6 - digits.size(), '0') + digits;
}

GraphModel chain() {
    GraphModel graph;
    (void)graph.add_node(node_id(0), "input.value", std::nullopt, std::nullopt);
    for (int i = 1; i < kNodes; ++i) {
        (void)graph.add_node(node_id(i), "json.text", std::nullopt, std::nullopt);
        (void)graph.add_connection("c" + std::to_string(i), node_id(i - 1), i == 1 ? "value" : "result",
                                   node_id(i), "in", std::nullopt);
    }
    return graph;
}

GraphModel independent() {
    GraphModel graph;
    for (int i = 0; i < kNodes; ++i) (void)graph.add_node(node_id(i), "input.value", std::nullopt, std::nullopt);
    return graph;
}

void run_to_end(benchmark::State& bench, const GraphModel& graph) {
    for (auto _ : bench) {
        test::Harness h(graph);
        h.run(test::echo);
        if (h.state.has_errors || h.events_of<events::NodeCompleted>().size() != kNodes) {
            bench.SkipWithError("the flow did not run to its end");
            return;
        }
        benchmark::DoNotOptimize(h.state.final_outputs);
    }
    // Seconds per node, shown with an SI prefix ("12.3u" is 12.3 µs).
    bench.counters["per_node"] = benchmark::Counter(
        kNodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FlowChain(benchmark::State& bench) {
    static const GraphModel graph = chain();
    run_to_end(bench, graph);
}
BENCHMARK(BM_FlowChain)->Unit(benchmark::kMillisecond);

void BM_FlowIndependent(benchmark::State& bench) {
    static const GraphModel graph = independent();
    run_to_end(bench, graph);
}
BENCHMARK(BM_FlowIndependent)->Unit(benchmark::kMillisecond);

}  // namespace
