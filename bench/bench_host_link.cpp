// The desktop's connection to the host: finding a running host of this build, and one
// 50-session snapshot line read, parsed and posted to the interface thread's queue.

#include <benchmark/benchmark.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "brelk/desktop/host_connector.hpp"
#include "brelk/desktop/snapshot_batch.hpp"
#include "brelk/desktop/tov_host_client.hpp"
#include "brelk/test_support/host_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelk;

// Steps up two directories from the running executable, so /b/bench/x resolves to
// /b/host/brelk-tov-host/brelk-tov-host; moving either binary to another depth in the build tree
// breaks the lookup.
fs::path host_program() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "host" / "brelk-tov-host" / "brelk-tov-host";
}

void BM_ConnectToRunningHost(benchmark::State& state) {
    const test_support::HostBundle bundle(host_program());
    // The host starts once, ahead of the timed loop, so its startup cost stays out of the
    // measurement.
    auto host = test_support::HostRun::start(bundle, bundle.endpoint_args());
    if (!host->wait_serving()) {
        state.SkipWithError("the host did not start");
        return;
    }
    // Root and Address come from the same bundle the host was started with, which points the
    // connector at that instance.
    desktop::TovPaths paths;
    paths.Root = bundle.data_dir().string();
    paths.Address = bundle.socket_path().string();
    const desktop::HostConnector connector(paths, bundle.root());
    for (auto _ : state) {
        auto found = connector.ConnectAsync("/p", common::CancellationToken());
        if (!found) state.SkipWithError(found.error().error.message.c_str());
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ConnectToRunningHost)->Unit(benchmark::kMicrosecond);

std::string fifty_session_line() {
    tov::ProjectView view;
    view.revision = 42;
    for (int i = 0; i < 50; ++i) {
        tov::SessionView session;
        // Starting at 10 keeps the suffix two digits wide (10 to 59), so the ids are unique and
        // each is 32 characters long.
        session.id = std::string(30, '0') + std::to_string(10 + i);
        session.project = "/home/user/project";
        session.title = "Session " + std::to_string(i) + " with a title of ordinary length";
        view.sessions.push_back(std::move(session));
    }
    std::string line;
    view.serialize(line);
    return line;
}

void BM_SnapshotLineReadAndPosted(benchmark::State& state) {
    const std::string line = fifty_session_line();
    std::deque<std::function<void()>> queue;
    const desktop::PostFunction post = [&](std::function<void()> work) {
        queue.push_back(std::move(work));
    };
    std::int64_t applied = 0;
    for (auto _ : state) {
        auto view = desktop::TovHostClient::ReadSnapshot(line);
        // SkipWithError does not leave the loop by itself; the break keeps the failed result from
        // being dereferenced below.
        if (!view) {
            state.SkipWithError(view.error().message.c_str());
            break;
        }
        // The view is moved into the closure, but std::function still requires the closure, and so
        // the view, to be copyable.
        post([&applied, v = std::move(*view)] {
            applied += static_cast<std::int64_t>(v.sessions.size());
        });
        // The work runs on this same thread, before pop_front destroys the closure. The queue is
        // empty again after each iteration, and freeing the view is part of the measured time.
        queue.front()();
        queue.pop_front();
    }
    state.counters["line_bytes"] = static_cast<double>(line.size());
    benchmark::DoNotOptimize(applied);
}
BENCHMARK(BM_SnapshotLineReadAndPosted)->Unit(benchmark::kMicrosecond);

}  // namespace
