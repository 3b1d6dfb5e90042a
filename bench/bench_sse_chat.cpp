// Parsing speed of a streamed Chat Completions answer (about 50 MB of SSE chunks).

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "bench_scale.hpp"
#include "brelk/providers/chat_completions.hpp"
#include "brelk/providers/sse.hpp"

namespace {

// The size is tested before each append, so the chunks end at or just past target_bytes, and the
// closing events come on top. Callers must take the length from the result, not from the target.
std::string canned_stream(std::size_t target_bytes) {
    std::string out;
    const std::string piece = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    std::size_t n = 0;
    while (out.size() < target_bytes) {
        // The extra brace level under "choices" makes it an array holding one object. The running
        // number makes each piece of content different: the first ends in "0", the next in "1".
        nlohmann::json chunk = {
            {"id", "chatcmpl-1"},
            {"object", "chat.completion.chunk"},
            {"model", "m1"},
            {"choices", {{{"index", 0}, {"delta", {{"content", piece + std::to_string(n++)}}}}}}};
        // dump() without an indent writes a single line, so one data field holds the chunk; the
        // empty line after it ends the event.
        out += "data: " + chunk.dump() + "\n\n";
    }
    // The stream closes with a finish reason, then a usage chunk with no choices, then the [DONE]
    // marker.
    out += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
    out +=
        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5}}\n\ndata: "
        "[DONE]\n\n";
    return out;
}

void BM_ChatCompletionsStream(benchmark::State& state) {
    const std::string stream = canned_stream(50u << 20);
    for (auto _ : state) {
        // A fresh context for each pass: run() leaves a context stopped once its work is done, and
        // it would need a restart to be used again.
        boost::asio::io_context io;
        std::size_t content = 0;
        boost::asio::co_spawn(
            io,
            brelk::providers::chat_completions::start_stream(
                brelk::providers::http_client::memory_body(stream, 16384),
                std::string("text/event-stream"),
                [&content](std::string_view, std::string_view d) { content += d.size(); }, {}, {}),
            [&](std::exception_ptr,
                std::expected<nlohmann::json, brelk::providers::ProviderError> r) {
                benchmark::DoNotOptimize(r.has_value());
            });
        // Returns when the coroutine has finished, so the locals captured by reference outlive
        // their use.
        io.run();
        benchmark::DoNotOptimize(content);
    }
    // Counts the whole stream with its framing, not just the content text, so the rate compares
    // directly with BM_EventDataOnly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
}

BENCHMARK(BM_ChatCompletionsStream)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brelk::bench::unless_smoke(3, 1));

}  // namespace

namespace {

// Reads the same stream but parses no JSON, which separates the cost of splitting events from that
// of the full chat path.
void BM_EventDataOnly(benchmark::State& state) {
    const std::string stream = canned_stream(50u << 20);
    for (auto _ : state) {
        boost::asio::io_context io;
        std::size_t total = 0;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                brelk::providers::sse::EventDataReader reader(
                    brelk::providers::http_client::memory_body(stream, 16384));
                while (true) {
                    auto r = co_await reader.next_data({});
                    // Ends on an error as well as on an empty value, which marks the end of the
                    // data.
                    if (!r || !*r) break;
                    total += (*r)->size();
                }
            },
            [](std::exception_ptr) {});
        io.run();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
}

// Parses one chunk of the stream's shape over and over, without "data: " framing or coroutines, as
// the JSON share of the full path.
void BM_JsonOnly(benchmark::State& state) {
    const std::string chunk =
        nlohmann::json(
            {{"id", "chatcmpl-1"},
             {"object", "chat.completion.chunk"},
             {"model", "m1"},
             {"choices",
              {{{"index", 0},
                {"delta",
                 {{"content",
                   "Lorem ipsum dolor sit amet, consectetur adipiscing elit. 1234"}}}}}}})
            .dump();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(chunk);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(chunk.size()));
}

BENCHMARK(BM_EventDataOnly)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(brelk::bench::unless_smoke(3, 1));
// One pass is a single small chunk, so the library picks the iteration count, unlike the passes
// over 50 MiB above.
BENCHMARK(BM_JsonOnly);

}  // namespace
