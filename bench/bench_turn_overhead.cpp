// The agent loop's own cost per turn in a conversation of a given length, next to the
// time to serialise one request body of that conversation alone.
//
// Each round is three turns against an instant model: two refused tool calls and an
// answer. After every round the conversation is cut back to its starting length
// (untimed), so every round starts from the same number of prior messages.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "../agent/brelk-session/tests/quiet_sink.hpp"
#include "agent_bench_support.hpp"
#include "brelk/providers/protocol.hpp"
#include "brelk/session/agent_loop.hpp"
#include "brelk/session/journal.hpp"
#include "brelk/session/round_state.hpp"
#include "brelk/session/session_files.hpp"

namespace {

using brelk::bench::run_on;

using namespace brelk::session;
namespace providers = brelk::providers;
using nlohmann::json;

// Answers at once from a fixed cycle of replies; keeps a request only when asked to.
class InstantModel final : public providers::ModelClient {
  public:
    explicit InstantModel(std::vector<providers::ModelResponse> replies)
        : replies_(std::move(replies)) {}
    bool streams_attachments() const override { return true; }
    std::expected<void, providers::ProviderError> check_attachment(
        std::string_view, std::string_view) const override {
        return {};
    }
    boost::asio::awaitable<std::expected<providers::ModelResponse, providers::ProviderError>> send(
        const providers::ModelRequest& request,
        std::vector<providers::attachment_support::InlineAttachment>,
        std::shared_ptr<providers::ConversationIdentity>, providers::StreamCallbacks,
        brelk::common::CancellationToken) override {
        std::lock_guard lock(mutex_);
        if (keep_) last_ = request.body;
        const auto& reply = replies_[next_];
        next_ = (next_ + 1) % replies_.size();
        co_return reply;
    }
    // Keeps a copy of every later request, the last one for `last_request`.
    void keep_requests() {
        std::lock_guard lock(mutex_);
        keep_ = true;
    }
    json last_request() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<providers::ModelResponse> replies_;
    std::size_t next_ = 0;
    bool keep_ = false;
    json last_;
};

// An earlier exchange of the conversation: a call, its result and an answer, of the
// sizes a coding session has.
std::vector<json> earlier_exchange(int n) {
    const std::string id = "call_" + std::to_string(n);
    json call = providers::protocol::function_tool_call(
        id, "shell",
        json{{"command", "grep -rn 'pattern_" + std::to_string(n) + "' src | head -40"}}.dump());
    json assistant = {{"role", "assistant"}, {"content", ""}, {"tool_calls", json::array({call})}};
    std::string output;
    for (int line = 0; line < 12; ++line)
        output += "src/module_" + std::to_string(line) + ".cpp:" + std::to_string(n + line) +
                  ": auto value = compute(input, " + std::to_string(line) + ");\n";
    json tool = {{"role", "tool"}, {"tool_call_id", id}, {"content", output}};
    json answer = {
        {"role", "assistant"},
        {"content", "The pattern appears in twelve modules; the first use is in module_0."}};
    return {assistant, tool, answer};
}

struct Fixture {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
        boost::asio::make_work_guard(io);
    std::thread worker{[this] { io.run(); }};
    std::filesystem::path root;
    std::shared_ptr<InstantModel> model;
    std::shared_ptr<agent_loop::SessionRun> run;
    std::shared_ptr<agent_loop::RoundState> round_state = agent_loop::make_round_state(true);
    brelk::common::CancellationToken token;

    explicit Fixture(std::size_t prior) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brelk-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root / "work");

        json unknown = providers::protocol::function_tool_call("call_x", "not_a_tool", "{}");
        providers::ModelResponse calls;
        calls.message = {
            {"role", "assistant"}, {"content", ""}, {"tool_calls", json::array({unknown})}};
        calls.usage.input_tokens = 100;
        calls.usage.output_tokens = 10;
        providers::ModelResponse done;
        done.message = {{"role", "assistant"}, {"content", "done"}};
        done.usage.input_tokens = 100;
        done.usage.output_tokens = 2;
        model = std::make_shared<InstantModel>(std::vector{calls, calls, done});

        agent_loop::SessionStartConfig config;
        config.workspace = root / "work";
        config.model = model;
        config.limits.model = "m1";
        config.limits.context_tokens = 100'000'000;
        config.warm_shells = 0;
        config.log_level = execution_log::kDebug;
        auto events = std::make_shared<events::SessionEvents>();
        events->sink = std::make_shared<brelk::session::testing::QuietSink>();
        events->auto_approve = true;
        events->approval_mode = events::kApprovalAuto;
        auto opened = run_on(
            io, agent_loop::open_session_run(
                    config,
                    agent_loop::SessionRequest{root / "s" / session_files::new_session_id(), false},
                    events, "bench"));
        if (!opened) throw std::runtime_error(opened.error());
        run = *opened;
        // The first round starts the conversation (system message, task, three turns).
        if (!round(true)) throw std::runtime_error("first round failed");
        auto& store = run->store();
        transcript::Messages more;
        for (int n = 0; store.messages()->size() + more.size() < prior; ++n) {
            for (auto& m : earlier_exchange(n)) more.push_back(std::move(m));
            more.push_back(transcript::user_message_json("Next step " + std::to_string(n) + "."));
        }
        while (store.messages()->size() + more.size() > prior) more.pop_back();
        if (!session_files::attach_runtime_note(store, more, std::nullopt))
            throw std::runtime_error("cannot extend the conversation");
    }

    ~Fixture() {
        run->close();
        run.reset();
        guard.reset();
        worker.join();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // One round of three turns; gives its turn count, 0 on failure.
    std::uint64_t round(bool first = false) {
        auto budget = meter::TimeBudget::start(io.get_executor(), std::nullopt, token, round_state);
        auto prepared = run_on(io, agent_loop::prepare_round(
                                       run, agent_loop::RoundPrompt{"go", {}, false, std::nullopt},
                                       std::nullopt, budget, first));
        auto outcome = run_on(io, agent_loop::execute_round(run, budget));
        if (!prepared || outcome.stop != providers::StopReason::Answer) return 0;
        return budget->turns();
    }

    // Cuts the conversation back to its first `length` messages.
    void cut_back(std::size_t length) {
        auto& store = run->store();
        std::lock_guard lock(store.transcript_mutex());
        auto& state = store.transcript();
        if (state.messages->size() <= length) return;
        state.mutable_messages(length).resize(length);
        if (state.render_cache.size() > length) state.render_cache.resize(length);
        if (!state.render_cache.empty()) state.render_cache.back().computed = false;
        for (std::size_t i = length; i-- > 1;) {
            if (transcript::role_of((*state.messages)[i]) == "user") {
                state.current_user_index = i;
                break;
            }
        }
        (void)session_files::save_transcript_locked(store);
    }
};

void BM_TurnOverhead(benchmark::State& state) {
    const auto prior = static_cast<std::size_t>(state.range(0));
    Fixture f(prior);
    std::uint64_t turns = 0;
    for (auto _ : state) {
        const auto done = f.round();
        if (done == 0) {
            state.SkipWithError("round failed");
            break;
        }
        turns += done;
        state.PauseTiming();
        f.cut_back(prior);
        state.ResumeTiming();
    }
    state.counters["prior_messages"] = static_cast<double>(prior);
    state.counters["per_turn"] = benchmark::Counter(
        static_cast<double>(turns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TurnOverhead)
    ->Arg(13)
    ->Arg(1000)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The compact text of the last request body of such a round: the time to serialise it.
void BM_RequestBodySerialise(benchmark::State& state) {
    const auto prior = static_cast<std::size_t>(state.range(0));
    Fixture f(prior);
    f.model->keep_requests();
    (void)f.round();
    const json body = f.model->last_request();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto text = journal::dump_compact(body);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["prior_messages"] = static_cast<double>(prior);
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RequestBodySerialise)->Arg(13)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
