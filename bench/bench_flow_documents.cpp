// Reading and writing a flow near the YAML size limit (3,000 nodes and connections), in
// both forms; and reading the chains of 1,250 to 8,000 no-op nodes in flow-style YAML that
// bench-host-feed runs through the host (`per_node` is the time over the node count), also
// with a document start marker before them, which leaves the text to the general parser.
#include <benchmark/benchmark.h>

#include <string>

#include "brelk/flow_engine/document.hpp"
#include "flow_chain.hpp"

namespace {

using namespace brelk::flow;
using brelk::bench::chain_flow;

FlowDocument generated_flow(FlowFormat format) {
    FlowDocument doc;
    doc.metadata.id = "bench-flow";
    doc.metadata.name = "Generated flow";
    doc.metadata.description = "A chain of text.format nodes.\nEach feeds the next.\n";
    doc.metadata.createdAt = Timestamp::now();
    doc.metadata.modifiedAt = doc.metadata.createdAt;
    doc.variables = {{"branch", "main"}, {"greeting", "hello world"}};
    doc.format = format;
    constexpr int nodes = 3000;
    const auto id = [](int i) { return "node-" + std::to_string(100000 + i); };
    for (int i = 0; i < nodes; ++i) {
        ParameterMap params{
            {"template", "Step " + std::to_string(i) + ": {{in1}}"},
            {"placeholder", i % 2 ? std::optional<std::string>("n/a") : std::nullopt}};
        auto ok = doc.graph.add_node(id(i), "text.format", params,
                                     Position{40.0 + 260 * (i % 40), 40.5 + 120 * (i / 40)});
        if (!ok) throw std::runtime_error(ok.error().message);
    }
    for (int i = 0; i + 1 < nodes; ++i) {
        auto ok = doc.graph.add_connection("conn-" + std::to_string(100000 + i), id(i), "result",
                                           id(i + 1), "in1",
                                           i % 3 ? std::optional<std::int32_t>(8) : std::nullopt);
        if (!ok) throw std::runtime_error(ok.error().message);
    }
    return doc;
}

std::string written(FlowFormat format) {
    auto text = document::write_flow(generated_flow(format));
    if (!text) throw std::runtime_error(text.error().message);
    return std::move(*text);
}

const std::string& text_of(FlowFormat format) {
    static const std::string yaml = written(FlowFormat::yaml);
    static const std::string json = written(FlowFormat::json);
    return format == FlowFormat::yaml ? yaml : json;
}

void read_flow(benchmark::State& state, FlowFormat format) {
    const std::string& text = text_of(format);
    for (auto _ : state) {
        auto doc = document::read_flow(text);
        if (!doc) state.SkipWithError(doc.error().message.c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void write_flow(benchmark::State& state, FlowFormat format) {
    const auto doc = document::read_flow(text_of(format)).value();
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = document::write_flow(doc);
        if (!text) state.SkipWithError(text.error().message.c_str());
        size = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void read_chain(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto doc = document::read_flow(text);
        if (!doc) state.SkipWithError(doc.error().message.c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadChainYaml(benchmark::State& state) {
    read_chain(state, chain_flow(static_cast<int>(state.range(0))));
}
void BM_ReadChainYamlParsed(benchmark::State& state) {
    read_chain(state, "---\n" + chain_flow(static_cast<int>(state.range(0))));
}

void BM_ReadFlowYaml(benchmark::State& state) { read_flow(state, FlowFormat::yaml); }
void BM_WriteFlowYaml(benchmark::State& state) { write_flow(state, FlowFormat::yaml); }
void BM_ReadFlowJson(benchmark::State& state) { read_flow(state, FlowFormat::json); }
void BM_WriteFlowJson(benchmark::State& state) { write_flow(state, FlowFormat::json); }

}  // namespace

BENCHMARK(BM_ReadFlowYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFlowYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFlowJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFlowJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChainYaml)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChainYamlParsed)->Arg(1250)->Arg(8000)->Unit(benchmark::kMillisecond);
