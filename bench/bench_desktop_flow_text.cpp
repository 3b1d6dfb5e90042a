// The desktop reading and writing a 2,000-node flow in both text forms: text to checked
// document (read, record checks, graph built over the registry) and document to text.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "brelk/core/graph_serializer.hpp"
#include "fixture_nodes.hpp"

namespace {

using namespace brelk::core;

constexpr int kNodes = 2000;

// A chain of concat nodes in a grid, each with a parameter holding a line break, and one
// connection from each node to the next, every third with a capacity.
FlowDto generated_flow() {
    FlowDto dto;
    dto.SchemaVersion = "0.1";
    dto.Id = "bench_flow";
    dto.Name = "Generated flow";
    dto.Description = "A chain of concat nodes.\nEach feeds the next.";
    dto.CreatedAt = *DateTimeOffset::Parse("2024-05-01T10:00:00+02:00");
    dto.ModifiedAt = *DateTimeOffset::Parse("2024-05-01T10:00:05.25+02:00");
    dto.Variables =
        std::make_shared<const TextMap>(TextMap{{"branch", "main"}, {"greeting", "hello world"}});
    const auto id = [](int i) { return "n_" + std::to_string(100000 + i); };
    std::vector<NodeDto> nodes;
    for (int i = 0; i < kNodes; ++i) {
        auto params = std::make_shared<const TextMap>(
            TextMap{{"count", "2"},
                    {"separator",
                     i % 2 ? std::optional<std::string>(" \u2014 step " + std::to_string(i) + "\n")
                           : std::nullopt}});
        nodes.push_back(NodeDto{id(i), "test.concat", params,
                                UiDto{40.0 + 260 * (i % 40), 40.5 + 120 * (i / 40)}});
    }
    dto.Nodes = MakeList(std::move(nodes));
    std::vector<ConnectionDto> connections;
    for (int i = 0; i + 1 < kNodes; ++i) {
        connections.push_back(ConnectionDto{"c_" + std::to_string(100000 + i), id(i), "out",
                                            id(i + 1), "in1",
                                            i % 3 ? std::nullopt : std::optional<std::int32_t>(8)});
    }
    dto.Connections = MakeList(std::move(connections));
    return dto;
}

FlowDocument document_in(FlowFormat format) {
    auto doc = FlowDocumentAssembler::ToDocument(generated_flow(), testing::fixture_registry());
    if (!doc) throw std::runtime_error(doc.error().Message());
    doc->Format = format;
    return std::move(*doc);
}

const std::string& text_in(FlowFormat format) {
    const auto written = [](FlowFormat f) {
        auto text = GraphSerializer::Serialize(document_in(f));
        if (!text) throw std::runtime_error(text.error().Message());
        return std::move(*text);
    };
    static const std::string yaml = written(FlowFormat::Yaml);
    static const std::string json = written(FlowFormat::Json);
    return format == FlowFormat::Yaml ? yaml : json;
}

void read_flow(benchmark::State& state, FlowFormat format) {
    const std::string& text = text_in(format);
    const auto registry = testing::fixture_registry();
    for (auto _ : state) {
        auto doc = GraphSerializer::Deserialize(text, registry);
        if (!doc) state.SkipWithError(doc.error().Message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void write_flow(benchmark::State& state, FlowFormat format) {
    const FlowDocument doc = document_in(format);
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = GraphSerializer::Serialize(doc);
        if (!text) {
            state.SkipWithError(text.error().Message().c_str());
            break;
        }
        size = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_DesktopReadFlowYaml(benchmark::State& state) { read_flow(state, FlowFormat::Yaml); }
void BM_DesktopWriteFlowYaml(benchmark::State& state) { write_flow(state, FlowFormat::Yaml); }
void BM_DesktopReadFlowJson(benchmark::State& state) { read_flow(state, FlowFormat::Json); }
void BM_DesktopWriteFlowJson(benchmark::State& state) { write_flow(state, FlowFormat::Json); }

}  // namespace

BENCHMARK(BM_DesktopReadFlowYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopWriteFlowYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopReadFlowJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopWriteFlowJson)->Unit(benchmark::kMillisecond);
