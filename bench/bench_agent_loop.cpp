// The agent loop's own cost per turn: rounds of three turns against an instant
// scripted model; the tool calls of the first two turns are refused before any
// command runs, so only the loop itself is measured (request building, transcript
// commits, journal, events, log).

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "../agent/brelk-session/tests/quiet_sink.hpp"
#include "../agent/brelk-session/tests/scripted_model.hpp"
#include "agent_bench_support.hpp"
#include "brelk/session/agent_loop.hpp"
#include "brelk/session/session_files.hpp"

namespace {

using brelk::bench::run_on;

using namespace brelk::session;
namespace providers = brelk::providers;

// Measures whole rounds from this thread while a worker thread runs the coroutines; run_on blocks
// until each one ends. Session setup stays outside the timed loop.
void BM_AgentLoopTurn(benchmark::State& state) {
    boost::asio::io_context io;
    // Keeps io.run() from returning whenever no coroutine is pending, as before the first run_on
    // and between rounds.
    auto guard = boost::asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });

    // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "brelk-bench-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root / "work");

    auto model = std::make_shared<testing::ScriptedModel>();
    nlohmann::json unknown = providers::protocol::function_tool_call("call_x", "not_a_tool", "{}");
    providers::ModelResponse calls;
    calls.message = {
        {"role", "assistant"}, {"content", ""}, {"tool_calls", nlohmann::json::array({unknown})}};
    calls.usage.input_tokens = 100;
    calls.usage.output_tokens = 10;
    model->push({calls, std::nullopt, false});
    model->push({calls, std::nullopt, false});
    model->push(testing::answer("done"));
    // The three replies above make up one round; cycling replays them for each further round.
    model->set_cycle(true);

    agent_loop::SessionStartConfig config;
    config.workspace = root / "work";
    config.model = model;
    config.limits.model = "m1";
    config.warm_shells = 0;
    // Debug level makes the log's work part of the measured cost.
    config.log_level = execution_log::kDebug;
    auto events = std::make_shared<events::SessionEvents>();
    events->sink = std::make_shared<brelk::session::testing::QuietSink>();
    events->auto_approve = true;
    events->approval_mode = events::kApprovalAuto;
    auto opened = run_on(
        io,
        agent_loop::open_session_run(
            config, agent_loop::SessionRequest{root / "s" / session_files::new_session_id(), false},
            events, "bench"));
    if (!opened) {
        state.SkipWithError(opened.error().c_str());
    } else {
        auto run = *opened;
        auto round_state = agent_loop::make_round_state(true);
        brelk::common::CancellationToken token;
        bool first = true;
        std::uint64_t turns = 0;
        for (auto _ : state) {
            // Each round gets a new budget, so its turns() covers that round alone and is added to
            // the total below.
            auto budget =
                meter::TimeBudget::start(io.get_executor(), std::nullopt, token, round_state);
            auto prepared =
                run_on(io, agent_loop::prepare_round(
                               run, agent_loop::RoundPrompt{"go", {}, false, std::nullopt},
                               std::nullopt, budget, first));
            first = false;
            auto outcome = run_on(io, agent_loop::execute_round(run, budget));
            // A round that stops for another reason than an answer did not follow the script, so
            // its time would mean nothing.
            if (!prepared || outcome.stop != providers::StopReason::Answer)
                state.SkipWithError("round failed");
            turns += budget->turns();
        }
        state.counters["turns"] = static_cast<double>(turns);
        // Rate and invert together give elapsed seconds per turn: 300 turns in 0.6 s show as
        // 0.002.
        state.counters["per_turn"] = benchmark::Counter(
            static_cast<double>(turns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        run->close();
    }
    // The guard has to go before the join, or io.run() would never return and the join would hang.
    // The folder is removed only after the worker has ended.
    guard.reset();
    worker.join();
    std::error_code ec;
    // The error_code overload does not throw, so a failed cleanup leaves the result standing.
    std::filesystem::remove_all(root, ec);
}

// Real time is used because the work happens on the worker thread, and this thread's CPU time
// would mostly miss it. 100 rounds of three turns make 300 turns.
BENCHMARK(BM_AgentLoopTurn)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
