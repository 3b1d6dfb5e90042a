#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_scale.hpp"
#include "brelk/acp/round_workspace_changes.hpp"
#include "brelk/acp/workspace_snapshot.hpp"
#include "brelk/platform/random.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelk::acp;

// A generated tree of 19,800 small source files in 200 folders (20,000 entries, as many as
// a snapshot walks; a tenth in a smoke run), removed at exit.
struct Tree {
    fs::path root =
        fs::temp_directory_path() / ("brelk-bench-ws-" + brelk::platform::new_uuid_hex());
    Tree() {
        const int folders = brelk::bench::unless_smoke(200, 20);
        for (int d = 0; d < folders; ++d) {
            const auto dir = root / ("dir" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 99; ++f) {
                std::ofstream(dir / ("file" + std::to_string(f) + ".cpp"))
                    << "int f" << f << "() { return " << d * 100 + f << "; }\n";
            }
        }
        // A workspace's files are rarely all changed in the moment before a snapshot.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

void BM_SnapshotCold(benchmark::State& state) {
    tree();
    for (auto _ : state) {
        auto h = workspace_snapshot::take_snapshot(tree().root, PreviewStore::create(),
                                                   std::make_shared<ShapeSlot>());
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_SnapshotCold)->Unit(benchmark::kMillisecond);

// The walk of a cold snapshot alone, without reading the files.
void BM_WalkCold(benchmark::State& state) {
    tree();
    for (auto _ : state) {
        auto walked = workspace_snapshot::walk(tree().root, WorkspaceExclusions{});
        benchmark::DoNotOptimize(walked);
    }
}
BENCHMARK(BM_WalkCold)->Unit(benchmark::kMillisecond);

// A snapshot taken ahead in a fresh session: the walk, with the settled files left to be
// read later. "listed_ms": until its folders are listed and watched, what a tool call
// beginning right away waits for.
void BM_SnapshotAheadCold(benchmark::State& state) {
    tree();
    double listed_ms = 0;
    for (auto _ : state) {
        SnapshotInMaking making;
        const auto start = std::chrono::steady_clock::now();
        making.after_listed = [&] {
            listed_ms +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        };
        auto h = workspace_snapshot::take_snapshot(tree().root, PreviewStore::create(),
                                                   std::make_shared<ShapeSlot>(), {}, nullptr, true,
                                                   &making);
        benchmark::DoNotOptimize(h);
    }
    state.counters["listed_ms"] = listed_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SnapshotAheadCold)->Unit(benchmark::kMillisecond);

void BM_SnapshotQuickAfterOneChange(benchmark::State& state) {
    auto store = PreviewStore::create();
    auto slot = std::make_shared<ShapeSlot>();
    auto first = workspace_snapshot::take_snapshot(tree().root, store, slot);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(tree().root / "dir0" / "file0.cpp") << "int f0() { return " << ++n << "; }\n";
        state.ResumeTiming();
        auto r = workspace_snapshot::compare_after(*first);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SnapshotQuickAfterOneChange)->Unit(benchmark::kMillisecond);

// The workspace side of a round with one tool call, as an ACP session pays it: the
// snapshot before the call and the comparison after it, the call changing one file.
// Argument 0: an empty folder; 1: the 20,000-entry tree; 2: that tree with a call that
// changes nothing (a read).
void BM_ToolCallRoundWorkspace(benchmark::State& state) {
    struct Empty {
        fs::path root =
            fs::temp_directory_path() / ("brelk-bench-empty-" + brelk::platform::new_uuid_hex());
        Empty() { fs::create_directories(root); }
        ~Empty() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } empty;
    const fs::path root = state.range(0) == 0 ? empty.root : tree().root;
    const fs::path changed = state.range(0) == 0 ? root / "out.txt" : root / "dir1" / "file1.cpp";
    const bool writes = state.range(0) != 2;
    auto tracker = WorkspaceTracker::for_workspace(root, PreviewStore::create(),
                                                   std::make_shared<ShapeSlot>());
    int n = 0;
    auto round = [&] {
        auto log = RoundChangeLog::create();
        const TrackedCall call{"call_" + std::to_string(++n), "edit", true};
        tracker->begin_tool_call(log, call);
        if (writes) std::ofstream(changed) << "int f1() { return " << n << "; }\n";
        return tracker->compare_tool_call(call, false);
    };
    (void)round();  // the session's first round walks with git
    for (auto _ : state) {
        auto r = round();
        if (!r) state.SkipWithError("comparison failed");
        benchmark::DoNotOptimize(r);
    }
    tracker->shutdown();
}
BENCHMARK(BM_ToolCallRoundWorkspace)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
