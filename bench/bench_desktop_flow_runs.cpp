// The run history of the active flows tab: one page of 41 runs from the host applied to the
// list (scope test, ordering, in-place update), and 10,000 runs finishing one by one, each
// announced by a snapshot that carries the 50 latest runs (every one offered to
// ObserveCompleted, the new one inserted and the oldest pushed out of the full list).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop_bench_app.hpp"
#include "flow_run_history_view_model.hpp"

namespace {

using namespace brelk;
using namespace brelk::desktop;

constexpr const char* kProject = "/work/project";
constexpr int kFinished = 10000;
constexpr int kSnapshotRuns = 50;

void ensure_application() {
    brelk::bench::desktop_app<QCoreApplication>("bench-desktop-flow-runs");
}

tov::FlowRunView finished_run(int n) {
    tov::FlowRunView run;
    run.run_id = "run-" + std::to_string(1000000 + n);
    run.project = kProject;
    run.flow_path = std::string(kProject) + "/flows/flow-" + std::to_string(n % 7) + ".brelkflow";
    run.flow_name = "flow " + std::to_string(n % 7);
    run.state = n % 5 == 0 ? "failed" : "succeeded";
    run.started_at = tov::codec::UtcTime(std::chrono::seconds(1'700'000'000 + n));
    run.finished_at = run.started_at + std::chrono::seconds(2);
    run.elapsed_ms = 2000;
    return run;
}

void BM_ApplyHistoryPage(benchmark::State& state) {
    ensure_application();
    auto reply = tov::CommandReply::success();
    auto& runs = reply.flow_runs.emplace();
    for (int i = 40; i >= 0; --i) runs.push_back(finished_run(i));
    FlowRunHistoryViewModel history(tov::TovCommand::For(kProject, "flow-recent"),
                                    [&](const tov::TovCommand&, CommandDone done) { done(reply); });
    int generation = 0;
    for (auto _ : state) {
        // Every other page differs from the shown one, so rows are replaced as well as kept.
        reply.flow_runs->front().state = ++generation % 2 ? "failed" : "succeeded";
        history.LoadPageAsync(0);
    }
    if (history.Runs().size() != 40 || !history.hasMore())
        throw std::runtime_error("page not applied");
    state.counters["runs"] = double(history.Runs().size());
}
BENCHMARK(BM_ApplyHistoryPage)->Unit(benchmark::kMicrosecond);

void BM_ObserveCompletedBySnapshots(benchmark::State& state) {
    ensure_application();
    std::vector<tov::FlowRunView> all;
    all.reserve(kFinished);
    for (int i = 0; i < kFinished; ++i) all.push_back(finished_run(i));
    for (auto _ : state) {
        state.PauseTiming();
        FlowRunHistoryViewModel history(tov::TovCommand::For(kProject, "flow-recent"), {});
        std::vector<tov::FlowRunView> snapshot;
        state.ResumeTiming();
        for (int i = 0; i < kFinished; ++i) {
            // The snapshot's runs: the 50 latest, newest last as the host lists them.
            const int first = std::max(0, i + 1 - kSnapshotRuns);
            snapshot.assign(all.begin() + first, all.begin() + i + 1);
            for (const tov::FlowRunView& run : snapshot) history.ObserveCompleted(run);
        }
        if (history.Runs().size() != 40 || history.Runs().at(0).Run.run_id != all.back().run_id)
            throw std::runtime_error("runs not merged");
    }
    state.counters["snapshots"] = double(kFinished);
    state.counters["per_snapshot"] =
        benchmark::Counter(double(kFinished) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ObserveCompletedBySnapshots)->Unit(benchmark::kMillisecond);

}  // namespace
