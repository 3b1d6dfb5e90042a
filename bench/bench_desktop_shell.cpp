// The desktop shell taking one event-stream line: a 50-session project read
// into a ProjectView and applied to the shell, its rail and ten open session
// tabs. Reported per line, with the median and 99th percentile of the
// repetitions; the target is 2 ms.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/workspace_store.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "fake_shell.hpp"
#include "project_view_sample.hpp"
#include "shell_view_model.hpp"

namespace {

using namespace brelk::desktop;

// Nearest rank: 0.99 times the last index, rounded to a whole index. With the 30 repetitions
// registered below, 0.99 * 29 + 0.5 = 29.21 gives index 29, so the figure is the slowest
// repetition. Each value is one repetition's average time per line, not the time of a single line.
double p99(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::ranges::sort(sorted);
    const auto at = static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

void BM_ApplyEventLine50Sessions(benchmark::State& state) {
    QTemporaryDir dir;
    TovPaths paths;
    paths.Root = dir.path().toStdString() + "/data";
    paths.Mode = TovMode::Isolated;
    const std::string project = dir.path().toStdString() + "/project";
    std::filesystem::create_directories(paths.Root);
    std::filesystem::create_directories(project);

    // The view and its sessions carry the same temporary path that the shell selects below.
    auto view = testing::sample_project_view(50);
    view.project = project;
    for (auto& session : view.sessions) session.project = project;
    // Serialized once before the loop, so the timing covers reading the line but not writing it.
    std::string line;
    brelk::tov::codec::Writer w(line, brelk::tov::codec::Rules::host());
    write_json(w, view);

    // Locals are destroyed in reverse order: the shell goes before the store and link it was
    // given, and the temporary directory goes last.
    testing::FakeShellLink link;
    WorkspaceStore store(paths);
    ShellViewModel shell(paths, link, store, nullptr,
                         ShellServices{.Create = testing::MakeFakeTab, .PruneDrafts = {}});
    shell.SelectProject(project);
    link.Connect();
    for (int n = 0; n < 10; ++n)
        shell.Open({"session", view.sessions[static_cast<std::size_t>(n)].id}, {});

    for (auto _ : state) {
        auto read = TovJsonContext::ReadProjectView(line);
        // The result has two layers, a failed read and a read without a view; both are ruled out
        // before the double dereference.
        if (!read || !*read) {
            state.SkipWithError("the line did not read");
            break;
        }
        link.Deliver(**read);
    }
    // Checked once after the loop, outside the timing.
    if (!shell.Snapshot() || shell.Snapshot()->sessions.size() != 50)
        state.SkipWithError("the snapshot was not applied");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ApplyEventLine50Sessions)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99", p99);

}  // namespace
