/*
 * Runs one turn's model call with retries and wires up what happens while the reply streams.
 * open_call_stream builds callbacks that share the progress display, the table of early tool calls
 * and a one-time prewarm flag. call_model then passes those callbacks to the model on every
 * attempt, and calls restart first so that nothing streamed by a failed attempt carries over. Each
 * attempt gets its own log entries, and cancellation is checked before an attempt and passed into
 * both the send and the wait.
 */
#include "model_call.hpp"

#include <atomic>
#include <string_view>

#include "brelk/common/select.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::session::agent_loop {
namespace {

using Clock = std::chrono::steady_clock;

// Counts retries after the first attempt, so a call makes at most six attempts.
constexpr int kMaxRetries = 5;

// How a failed attempt is logged: its status and level.
struct AttemptEnd {
    std::string status = "failed";
    std::uint8_t level = execution_log::kError;
};

// The order decides the logged status: if the session was cancelled and the time budget is also
// cancelled, the attempt is logged as "cancelled", not "time_limit". Only a failure matching none
// of the three tests keeps the default "failed" at error level.
AttemptEnd failed_attempt(meter::TimeBudget& budget, const ProviderError& error) {
    if (budget.session_cancel().is_cancelled()) return {"cancelled", execution_log::kInformation};
    if (budget.budget_cancel().is_cancelled()) return {"time_limit", execution_log::kWarning};
    if (error.cancelled) return {"cancelled", execution_log::kInformation};
    return {};
}

// Shows a retry where the front end shows progress (the live line) and as a line of its own
// where it shows none (the console).
boost::asio::awaitable<void> report_retry(std::shared_ptr<events::SessionEvents> events,
                                          std::shared_ptr<events::StreamProgress> progress,
                                          providers::RetryNotice notice) {
    // The parameters are taken by value so that the coroutine frame owns them while it is
    // suspended in emit.
    std::string text = providers::retry_notice_text(notice);
    if (progress) {
        progress->show_notice("retrying", std::move(text));
        co_return;
    }
    if (!events || !events->sink) co_return;
    events::SessionEvent line = events::Notice{std::move(text)};
    co_await events::emit(*events, std::move(line));
}

}  // namespace

CallStream open_call_stream(SessionRun& run, boost::asio::any_io_executor executor,
                            std::uint32_t turn) {
    CallStream stream;
    auto activity_flag = std::make_shared<std::atomic<bool>>(false);
    auto runner = run.runner();
    std::function<void()> tool_activity = [activity_flag, runner]() {
        // exchange returns the previous value, so only the first activity prewarms the runner,
        // even if callbacks race. restart does not clear the flag, so retries do not prewarm
        // again.
        if (!activity_flag->exchange(true) && runner) runner->prewarm();
    };
    auto progress = events::StreamProgress::start(run.events(), executor);
    std::shared_ptr<shell_tool::EarlyCalls> early;
    std::shared_ptr<shell_tool::StreamedCalls> streamed;
    const bool auto_approve = run.auto_approve_enabled();
    // Without both conditions early and streamed stay null; the tool_call hook then receives a
    // null pointer and restart skips the table.
    if (auto_approve && run.allow_parallel_reads()) {
        early = std::make_shared<shell_tool::EarlyCalls>();
        streamed = std::make_shared<shell_tool::StreamedCalls>(
            run.tool(), early, shell::runner::parallel_read_capacity(), turn);
    }
    stream.callbacks.progress = [tool_activity, progress](std::string_view channel,
                                                          std::string_view delta) {
        // Text on the "calling" channel arrives before a complete tool call does, so the runner
        // can start warming up sooner.
        if (channel == "calling") tool_activity();
        if (progress) progress->stream_delta(channel, delta);
    };
    stream.callbacks.tool_call = [tool_activity, streamed](const providers::ToolCall& call) {
        shell_tool::streamed_call_hook(tool_activity, streamed.get(), call);
    };
    // Captures copies of the shared pointers, so moving progress and early into the stream below
    // does not empty them here. A table that is already closed is left alone.
    auto restart = [progress, early]() {
        if (progress) progress->reset();
        if (early && !early->closed()) early->retire_all();
    };
    stream.callbacks.restart = restart;
    // The captured pointers are copied into report_retry's parameters, so the returned awaitable
    // does not depend on this lambda staying alive.
    stream.callbacks.retrying = [events = run.events(), progress](providers::RetryNotice notice) {
        return report_retry(events, progress, std::move(notice));
    };
    stream.restart = restart;
    stream.progress = std::move(progress);
    stream.early = std::move(early);
    return stream;
}

// The arguments are references held across suspensions, so the caller must keep all of them alive
// until the awaitable finishes.
boost::asio::awaitable<std::expected<providers::ModelResponse, ProviderError>> call_model(
    SessionRun& run, meter::TimeBudget& budget, std::uint32_t turn, const TurnRequest& request,
    const CallStream& stream) {
    const auto& config = run.config();
    const auto& stop = budget.budget_cancel();
    for (int attempt = 0;; ++attempt) {
        if (stop.is_cancelled()) co_return std::unexpected(cancelled_error());
        stream.restart();
        // A fresh id for each attempt ties its start and end entries together and keeps retries
        // apart in the log.
        const std::string call_id = platform::new_uuid_hex();
        execution_log::call_started(run.log(), "model", turn, call_id);
        const auto attempt_start = Clock::now();
        // This error stands when there is no model, so that case goes through the same logging and
        // return path as a failed send.
        std::expected<providers::ModelResponse, ProviderError> sent =
            std::unexpected(ProviderError::make("The session has no model connection."));
        if (config.model) {
            sent = co_await config.model->send(request.build.request, request.inlined,
                                               run.identity(), stream.callbacks, stop);
        }
        if (sent) {
            execution_log::model_completed(
                run.log(), turn, call_id, Clock::now() - attempt_start, sent->usage.input_tokens,
                sent->usage.cached_input_tokens, sent->usage.output_tokens, sent->usage.cost);
            co_return std::move(*sent);
        }
        // Refers into sent, which lives until the end of this loop pass, so it remains valid
        // across the awaits below.
        const ProviderError& error = sent.error();
        execution_log::provider_error(run.log(), turn, call_id, error.detail);
        const AttemptEnd end = failed_attempt(budget, error);
        execution_log::call_finished(run.log(), end.level, "model", end.status, turn, call_id,
                                     Clock::now() - attempt_start, std::nullopt,
                                     end.status == "failed"
                                         ? std::optional<std::string_view>("SessionError")
                                         : std::nullopt);
        if (error.retryable && attempt < kMaxRetries) {
            // Doubles from the attempt index: 1, 2, 4, 8 and 16 seconds, 31 in all. The sixth
            // failure is returned without a wait.
            const auto delay = std::chrono::seconds(1LL << attempt);
            if (stream.callbacks.retrying) {
                providers::RetryNotice notice{
                    .attempt = attempt + 1,
                    .attempts = kMaxRetries + 1,
                    .delay = std::chrono::duration_cast<std::chrono::milliseconds>(delay),
                    .reason = providers::shown_text(error)};
                auto reported = stream.callbacks.retrying(std::move(notice));
                co_await std::move(reported);
            }
            const auto slept = co_await common::sleep_for(delay, stop);
            // An interrupted wait ends the call as cancelled instead of returning the provider's
            // last error.
            if (!slept) co_return std::unexpected(cancelled_error());
            continue;
        }
        co_return std::unexpected(error);
    }
}

}  // namespace brelk::session::agent_loop
