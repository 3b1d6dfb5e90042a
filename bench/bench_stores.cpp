// The host's stores: loading the runtimes of 50 idle sessions from their folders
// (the memory they hold once loaded), the session catalogue of a start with 50 idle
// sessions of 200 feed rows each (load time and the process's resident set), and the
// trust and policy files read at start.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_scale.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_host/frame/host_services.hpp"
#include "brelk/tov_host/sessions/agent_sessions.hpp"
#include "brelk/tov_host/sessions/catalog_load.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/policy_store.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_sessions/feed_row.hpp"

namespace {

namespace fs = std::filesystem;
using brelk::test_support::TempDir;
namespace stores = brelk::host::stores;

// Resident set of this process in MiB (VmRSS).
double resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// 50 stored idle sessions (a few in a smoke run), each with a feed of `rows` rows.
std::vector<brelk::tov::SessionView> make_sessions(const fs::path& sessions, int rows = 40) {
    std::vector<brelk::tov::SessionView> views;
    const int count = brelk::bench::unless_smoke(50, 3);
    for (int i = 0; i < count; ++i) {
        brelk::tov::SessionView view;
        view.id = brelk::tov::local::new_id();
        view.project = "/work/app";
        view.agent_id = brelk::tov::local::new_id();
        view.has_history = true;
        static_cast<void>(brelk::host::sessions::write_session_file(sessions, view));
        brelk::sessions::feed_db::FeedDb feed(sessions / view.id);
        for (int row = 0; row < rows; ++row) {
            feed.append(
                brelk::sessions::FeedRow::make(row % 2 ? "agent" : "user", std::string(400, 'x')));
        }
        views.push_back(std::move(view));
    }
    return views;
}

void BM_LoadFiftyIdleSessions(benchmark::State& state) {
    TempDir tmp("bench-sessions");
    const auto views = make_sessions(tmp / "sessions");
    double held = 0;
    for (auto _ : state) {
        const double before = resident_mib();
        std::vector<brelk::host::sessions::SessionRuntime> runtimes;
        runtimes.reserve(views.size());
        for (const auto& view : views)
            runtimes.push_back(brelk::host::sessions::load_session_runtime(tmp / "sessions", view));
        state.PauseTiming();
        held = std::max(held, resident_mib() - before);
        state.ResumeTiming();
        benchmark::DoNotOptimize(runtimes.data());
    }
    state.counters["rss_held_MiB"] = held;
}
BENCHMARK(BM_LoadFiftyIdleSessions)
    ->Unit(benchmark::kMillisecond)
    ->Apply(brelk::bench::once_if_smoke);

// The catalogue load of a host start: 50 idle sessions with 200 feed rows each
// become catalogue sessions of a fresh hub (their runtimes open the feeds); the
// resident set of the whole process with them loaded, and what they hold.
void BM_LoadCatalogFiftyIdleSessions(benchmark::State& state) {
    TempDir tmp("bench-catalog");
    make_sessions(tmp / "sessions", 200);
    const auto environment = std::make_shared<const brelk::sessions::runtime::SessionEnvironment>();
    double held = 0;
    double resident = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = resident_mib();
        auto hub = brelk::host::sessions::start(brelk::host::links::HubServices{});
        static_cast<void>(hub->install_runtime_factory(
            std::make_shared<brelk::host::sessions::AgentSessionFactory>(tmp / "sessions",
                                                                         environment)));
        brelk::host::sessions::CatalogSources sources;
        sources.sessions_dir = tmp / "sessions";
        state.ResumeTiming();
        if (auto loaded = brelk::host::sessions::load_catalog(*hub, sources); !loaded) {
            state.SkipWithError(loaded.error().message.c_str());
        }
        state.PauseTiming();
        resident = std::max(resident, resident_mib());
        held = std::max(held, resident_mib() - before);
        hub.reset();
        state.ResumeTiming();
    }
    state.counters["rss_MiB"] = resident;
    state.counters["rss_held_MiB"] = held;
}
BENCHMARK(BM_LoadCatalogFiftyIdleSessions)
    ->Unit(benchmark::kMillisecond)
    ->Apply(brelk::bench::once_if_smoke);

void BM_TrustAndPolicyFilesAtStart(benchmark::State& state) {
    TempDir tmp("bench-policy");
    brelk::tov::CommandPolicyConfig policy = brelk::tov::CommandPolicyConfig::built_in();
    const auto store =
        stores::PolicyStore::load(tmp / "command-policy.json", tmp / "project-policies.json");
    stores::TrustedWorkspaceState trust;
    for (int i = 0; i < 100; ++i) {
        static_cast<void>(store->save_project("/work/project-" + std::to_string(i), policy));
        trust.trusted.insert("/work/project-" + std::to_string(i));
    }
    static_cast<void>(store->save_global(policy, "/work"));
    stores::save_workspace_trust(tmp / "trusted-projects.json", trust);
    for (auto _ : state) {
        auto policies =
            stores::PolicyStore::load(tmp / "command-policy.json", tmp / "project-policies.json");
        auto trusted = stores::TrustStore::load(tmp / "trusted-projects.json");
        benchmark::DoNotOptimize(policies.get());
        benchmark::DoNotOptimize(trusted.get());
    }
}
BENCHMARK(BM_TrustAndPolicyFilesAtStart)->Unit(benchmark::kMillisecond);

// Every store and service that a start opens, over the data folder of an earlier run.
void BM_OpenEveryStore(benchmark::State& state) {
    TempDir tmp("bench-open");
    const auto layout =
        brelk::host::base::resolve_layout(tmp / "bundle/host/brelk-tov-host").value();
    brelk::test_support::IoThread io;
    brelk::common::BlockingPool pool(4);
    auto log = std::make_shared<brelk::host::base::HostLog>(layout.data_dir / "host.log",
                                                            layout.data_dir / "host-crash.json");
    for (auto _ : state) {
        auto services = io.run(brelk::host::frame::open_services(
            layout, log, brelk::host::frame::Runtime{&pool}, "v"));
        if (!services) state.SkipWithError(services.error().message.c_str());
    }
}
BENCHMARK(BM_OpenEveryStore)->Unit(benchmark::kMillisecond);

}  // namespace
