// The flow executor over 1,250 to 10,000 no-op nodes: the scheduling pass alone, as a chain
// and as independent nodes, with a runner that completes every node at once (its harness
// counts the events, as the run task's observer would, instead of keeping them); and whole
// executions (construction with validation, then the loop with a completion message per node;
// these kinds answer at once, so the pass runs them without a task) as a chain and as a
// fan-out from one node. The time per node is the total
// over the node count (target: at most 20 µs, and the same for every length).

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "brelk/flow_engine/executor_loop.hpp"
#include "brelk/flow_engine/graph.hpp"
#include "brelk/flow_engine/node_task.hpp"
#include "stub_runner.hpp"

namespace {

using namespace brelk::flow;

std::string node_id(int i) {
    std::string digits = std::to_string(i);
    return "n" + std::string(6 - digits.size(), '0') + digits;
}

// The first node's value is "1", so each json.text passes on a number it reads at once.
GraphModel chain(int nodes) {
    GraphModel graph;
    (void)graph.add_node(node_id(0), "input.value", ParameterMap{{"value", "1"}}, std::nullopt);
    for (int i = 1; i < nodes; ++i) {
        (void)graph.add_node(node_id(i), "json.text", std::nullopt, std::nullopt);
        (void)graph.add_connection("c" + std::to_string(i), node_id(i - 1),
                                   i == 1 ? "value" : "result", node_id(i), "in", std::nullopt);
    }
    return graph;
}

GraphModel independent(int nodes) {
    GraphModel graph;
    for (int i = 0; i < nodes; ++i)
        (void)graph.add_node(node_id(i), "input.value", std::nullopt, std::nullopt);
    return graph;
}

GraphModel fan_out(int nodes) {
    GraphModel graph;
    (void)graph.add_node(node_id(0), "input.value", ParameterMap{{"value", "1"}}, std::nullopt);
    for (int i = 1; i < nodes; ++i) {
        (void)graph.add_node(node_id(i), "json.text", std::nullopt, std::nullopt);
        (void)graph.add_connection("c" + std::to_string(i), node_id(0), "value", node_id(i), "in",
                                   std::nullopt);
    }
    return graph;
}

void per_node_counter(benchmark::State& bench) {
    // Seconds per node, shown with an SI prefix ("12.3u" is 12.3 µs).
    bench.counters["per_node"] = benchmark::Counter(
        static_cast<double>(bench.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_to_end(benchmark::State& bench, const GraphModel& graph) {
    const auto nodes = static_cast<std::size_t>(bench.range(0));
    for (auto _ : bench) {
        test::Harness h(graph);
        h.keep_events = false;
        h.run(test::echo);
        if (h.state.has_errors || h.completed != nodes) {
            bench.SkipWithError("the flow did not run to its end");
            return;
        }
        benchmark::DoNotOptimize(h.state.nodes.back().kept_outputs);
    }
    per_node_counter(bench);
}

// Executor::create and run on one thread over the node kinds themselves (input.value and
// json.text, which answer at once).
void execute_to_end(benchmark::State& bench, const std::shared_ptr<const FlowDocument>& document) {
    const executor::NodeRunner runner =
        executor::node_runner(std::make_shared<const FlowRuntimeContext>(), std::nullopt);
    for (auto _ : bench) {
        std::size_t completed = 0;
        auto observer = std::make_shared<const ExecutionObserver>([&](const ExecutionEvent& e) {
            completed += std::holds_alternative<events::NodeCompleted>(e) ? 1 : 0;
        });
        executor::ExecutorSetup setup;
        setup.flow = document;
        setup.limits.output_mode = 1;
        setup.observer = observer;
        setup.control = executor::ExecutionControl::create();
        setup.runner = runner;
        auto built = executor::Executor::create(std::move(setup));
        if (!built) {
            bench.SkipWithError(built.error().message.c_str());
            return;
        }
        boost::asio::io_context io;
        std::optional<brelk::Result<executor::ExecutionReport>> result;
        boost::asio::co_spawn(io, executor::Executor::run(std::move(*built), {}),
                              [&](std::exception_ptr, brelk::Result<executor::ExecutionReport> r) {
                                  result.emplace(std::move(r));
                              });
        io.run();
        if (!result || !*result || (*result)->failed ||
            completed != static_cast<std::size_t>(bench.range(0))) {
            bench.SkipWithError("the flow did not run to its end");
            return;
        }
    }
    per_node_counter(bench);
}

std::shared_ptr<const FlowDocument> document_of(GraphModel graph) {
    auto document = std::make_shared<FlowDocument>();
    document->graph = std::move(graph);
    return document;
}

// Lengths from 1,250 to 10,000 nodes.
void lengths(benchmark::internal::Benchmark* bench) {
    bench->RangeMultiplier(2)->Range(1250, 10'000)->Unit(benchmark::kMillisecond);
}

void BM_FlowChain(benchmark::State& bench) {
    const GraphModel graph = chain(static_cast<int>(bench.range(0)));
    run_to_end(bench, graph);
}
BENCHMARK(BM_FlowChain)->Apply(lengths);

void BM_FlowIndependent(benchmark::State& bench) {
    const GraphModel graph = independent(static_cast<int>(bench.range(0)));
    run_to_end(bench, graph);
}
BENCHMARK(BM_FlowIndependent)->Apply(lengths);

void BM_ExecutionChain(benchmark::State& bench) {
    const auto document = document_of(chain(static_cast<int>(bench.range(0))));
    execute_to_end(bench, document);
}
BENCHMARK(BM_ExecutionChain)->Apply(lengths);

void BM_ExecutionFanOut(benchmark::State& bench) {
    const auto document = document_of(fan_out(static_cast<int>(bench.range(0))));
    execute_to_end(bench, document);
}
BENCHMARK(BM_ExecutionFanOut)->Apply(lengths);

}  // namespace
