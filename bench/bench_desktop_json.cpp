// The desktop's reading of one event-stream line: a 50-session project, each
// session with a queued message, an open question and usage figures, read
// into a ProjectView. Reported per line, with the median and 99th percentile
// of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "project_view_sample.hpp"

namespace {

std::string fifty_session_line() {
    std::string line;
    brelk::tov::codec::Writer w(line, brelk::tov::codec::Rules::host());
    write_json(w, brelk::desktop::testing::sample_project_view(50));
    return line;
}

double p99(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::ranges::sort(sorted);
    const auto at = static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

void BM_ReadEventLine50Sessions(benchmark::State& state) {
    const std::string line = fifty_session_line();
    for (auto _ : state) {
        auto view = brelk::desktop::TovJsonContext::ReadProjectView(line);
        if (!view || !*view) {
            state.SkipWithError("the line did not read");
            break;
        }
        benchmark::DoNotOptimize(view);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_ReadEventLine50Sessions)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99", p99);

}  // namespace
