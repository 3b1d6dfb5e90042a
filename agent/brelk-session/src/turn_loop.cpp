// The turn loop: model requests, their tool calls in batches, and what each turn
// commits, until an answer or a stop.

#include <boost/asio/this_coro.hpp>

#include "brelk/session/agent_loop.hpp"
#include "call_usage.hpp"
#include "model_call.hpp"
#include "turn_errors.hpp"
#include "turn_reply.hpp"
#include "turn_request.hpp"
#include "turn_tools.hpp"

namespace brelk::session::agent_loop {
namespace {

using Clock = std::chrono::steady_clock;

std::string turn_budget_text(std::int32_t max_turns) {
    return "Session turn budget exhausted (" + std::to_string(max_turns) + ").";
}

}  // namespace

// ---- Pieces
// --------------------------------------------------------------------------------------

ProviderError time_budget_error(std::optional<std::uint32_t> max_seconds) {
    return stop_error(
        "Session time budget exhausted (" + std::to_string(max_seconds.value_or(0)) + "s).",
        StopReason::TimeLimit);
}

ProviderError cancelled_error() { return ProviderError::make_cancelled(); }

// ---- The loop
// ------------------------------------------------------------------------------------

boost::asio::awaitable<std::expected<std::string, ProviderError>> run_turn_loop(
    std::shared_ptr<SessionRun> run, std::shared_ptr<meter::TimeBudget> budget) {
    const auto& stop = budget->budget_cancel();
    if (stop.is_cancelled()) co_return std::unexpected(cancelled_error());
    const auto& config = run->config();
    const auto& limits = config.limits;
    const auto executor = co_await boost::asio::this_coro::executor;
    auto events = run->events();
    auto& store = run->store();

    std::optional<skills::GoalState> goal;
    if (auto skill = run->current_skill(); skill && skill->name == "goal")
        goal = skills::GoalState{};

    const std::int64_t context_budget =
        limits.context_tokens ? *limits.context_tokens : run_limits::kDefaultContextTokens;

    for (;;) {
        const std::uint32_t turn = budget->next_turn();
        if (limits.max_turns && static_cast<std::int64_t>(turn) > *limits.max_turns) {
            co_return std::unexpected(
                stop_error(turn_budget_text(*limits.max_turns), StopReason::TurnLimit));
        }
        if (stop.is_cancelled()) co_return std::unexpected(cancelled_error());

        // The request.
        auto request = co_await build_turn_request(*run, *budget, turn, goal, context_budget);
        if (!request) co_return std::unexpected(std::move(request.error()));
        auto& build = request->build;

        // The model call.
        const auto call_start = Clock::now();
        const CallStream stream = open_call_stream(*run, executor, turn);
        auto reply = co_await call_model(*run, *budget, turn, *request, stream);
        if (stream.progress) stream.progress->close();
        session_files::return_rendered(store, build);
        if (!reply) {
            co_await drain_early(stream.early);
            if (reply.error().partial_answer && !reply.error().cancelled) {
                // What the model wrote before the server cut it short stays in the
                // conversation and is shown; the round still ends with the error.
                if (auto kept = co_await keep_partial_answer(run, *reply.error().partial_answer,
                                                             limits.model, build.note)) {
                    co_return std::unexpected(std::move(*kept));
                }
            }
            co_return std::unexpected(std::move(reply.error()));
        }

        // Usage and acknowledgements.
        acknowledge_delivered(*run, request->delivered);
        budget->round()->add_usage(call_usage(reply->usage));
        const std::int32_t context =
            budget->round()->calibrate_context(reply->usage.input_tokens, build.measure);
        co_await report_usage(*run, *budget, turn,
                              usage_record(*run, turn, reply->usage, Clock::now() - call_start),
                              static_cast<std::uint32_t>(std::max(context, 0)));

        // The reply.
        auto recorded =
            co_await record_reply(*run, std::move(*reply), goal, build.note, stream.progress);
        if (!recorded) {
            co_await drain_early(stream.early);
            co_return std::unexpected(std::move(recorded.error()));
        }
        const bool has_tools = recorded->has_tools;

        auto round_messages = std::make_shared<transcript::Messages>();
        round_messages->push_back(recorded->message);
        std::optional<ProviderError> turn_error;
        if (has_tools) {
            turn_error = co_await run_tool_calls(
                run, budget, stream.early, recorded->message["tool_calls"], turn, round_messages);
        }

        // End of the turn.
        co_await drain_early(stream.early);
        if (turn_error) co_return std::unexpected(std::move(*turn_error));
        const std::optional<std::string> note =
            has_tools ? std::nullopt : std::optional(build.note);
        if (auto r = session_files::attach_runtime_note(store, *round_messages, note); !r) {
            co_return std::unexpected(turn_loop_from_status(r.error()));
        }
        {
            events::SessionEvent history =
                events::History{true, run->messages_snapshot(), std::nullopt};
            co_await events::emit(*events, std::move(history));
        }
        if (recorded->final_reply) co_return std::move(recorded->answer);
    }
}

}  // namespace brelk::session::agent_loop
