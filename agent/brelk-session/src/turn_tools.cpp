/*
 * Executes the tool calls of one reply. run_tool_calls parses them all, then plans one batch at a
 * time and hands it to run_batch, which runs the batch's calls concurrently but appends their
 * messages in call order. A stop or a move to the background sends the remaining calls through
 * skip_calls, which reports them without running them. The messages collect in round_messages,
 * each added only after the journal took it. drain_early is a separate clean-up for calls that
 * were started early.
 */
#include "turn_tools.hpp"

#include <boost/asio/this_coro.hpp>

#include "brelk/common/task.hpp"
#include "brelk/session/tool_batches.hpp"

namespace brelk::session::agent_loop {
namespace {

using Json = nlohmann::json;
using shell_tool::ShellToolArgs;

// Applies to each entry in turn, so three calls that do not finish can hold drain_early for 15
// seconds.
constexpr auto kDrainGrace = std::chrono::seconds(5);
constexpr std::string_view kRoundStopped = "Round stopped before execution.";

// The calls of a reply's "tool_calls" array, each parsed and checked.
std::vector<ShellToolArgs> check_turn_calls(const Json& tool_calls, std::uint32_t turn,
                                            const shell_tool::TaskLookup& lookup) {
    std::vector<ShellToolArgs> out;
    for (const auto& call : tool_calls)
        out.push_back(shell_tool::parse_tool_call(call, turn, lookup));
    return out;
}

// Runs a call to its report in its own task.
boost::asio::awaitable<shell_tool::RunCallResult> run_one(
    std::shared_ptr<shell_tool::ShellTool> tool, ShellToolArgs call,
    std::shared_ptr<meter::TimeBudget> budget, std::shared_ptr<shell_tool::EarlyCalls> early) {
    co_return co_await shell_tool::run_call(std::move(tool), std::move(call), std::move(budget),
                                            std::move(early));
}

// Runs a call to its report on the calling coroutine; what it throws becomes its error,
// as it does for a call run in its own task.
boost::asio::awaitable<shell_tool::RunCallResult> run_here(
    std::shared_ptr<shell_tool::ShellTool> tool, ShellToolArgs call,
    std::shared_ptr<meter::TimeBudget> budget, std::shared_ptr<shell_tool::EarlyCalls> early) {
    // The normal path returns inside the try, so the last line is reached only after a handler has
    // set this.
    std::optional<std::string> thrown;
    try {
        co_return co_await run_one(std::move(tool), std::move(call), std::move(budget),
                                   std::move(early));
    } catch (const std::exception& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "unknown exception";
    }
    co_return std::unexpected(ProviderError::make(std::move(*thrown)));
}

// Returns the journal's error text, or nothing on success. The journal comes first, so
// round_messages does not gain a message that the journal refused.
std::optional<std::string> append_tool_message(SessionRun& run, const std::string& call_id,
                                               const Json& result,
                                               transcript::Messages& round_messages) {
    std::string content;
    try {
        content = journal::dump_compact(result);
    } catch (...) {
        // A result that cannot be dumped still gets a tool message, with empty content, so its
        // call id does not go unanswered.
        content.clear();
    }
    Json message = {{"content", content}, {"role", "tool"}, {"tool_call_id", call_id}};
    if (auto r = journal::append_event(run.store().journal(), "message", message); !r)
        return r.error().message;
    round_messages.push_back(std::move(message));
    return std::nullopt;
}

// What a skipped call is reported with: reason goes to the execution log, the other three into the
// call's outcome.
struct SkipPlan {
    std::string reason;
    std::string status;
    std::string summary;
    Json result;
};

// Reports the calls from index from onwards; when from equals the number of calls, nothing
// happens. With append off, no tool message is written and the result is empty.
boost::asio::awaitable<std::optional<ProviderError>> skip_calls(
    std::shared_ptr<SessionRun> run, std::vector<ShellToolArgs> calls, std::size_t from,
    SkipPlan plan, bool append, std::shared_ptr<transcript::Messages> round_messages) {
    for (std::size_t i = from; i < calls.size(); ++i) {
        const auto& call = calls[i];
        execution_log::tool_skipped(run->log(), call.view.turn, call.view.id, plan.reason);
        shell_tool::ToolOutcome outcome;
        outcome.status = plan.status;
        outcome.summary = plan.summary;
        outcome.result = plan.result;
        // The report goes out before the append, so when the journal fails this call has been
        // reported and the ones after it have not.
        Json result =
            co_await shell_tool::report_call_result(call.view, std::move(outcome), *run->events());
        if (append) {
            if (auto err = append_tool_message(*run, call.call_id, result, *round_messages)) {
                co_return ProviderError::make(*err);
            }
        }
    }
    co_return std::nullopt;
}

// How one batch ended: the first stop one of its calls met, the first background task
// one of them started, or the journal error that ended it.
struct BatchEnd {
    std::optional<ProviderError> stop;
    std::optional<std::string> backgrounded;
    std::optional<ProviderError> journal_error;
};

// Runs one batch and appends its calls' tool messages in order. Every call but the last
// runs in a task of its own; the last runs here meanwhile, so a batch of one needs no
// hand-off to another thread.
boost::asio::awaitable<BatchEnd> run_batch(std::shared_ptr<SessionRun> run,
                                           std::shared_ptr<meter::TimeBudget> budget,
                                           std::shared_ptr<shell_tool::EarlyCalls> early,
                                           const std::vector<ShellToolArgs>& calls, Batch batch,
                                           transcript::Messages& round_messages) {
    const auto executor = co_await boost::asio::this_coro::executor;
    // The batch must hold at least one call, otherwise this index would fall before its start.
    const std::size_t last = batch.end - 1;
    std::vector<common::Task<shell_tool::RunCallResult>> tasks;
    // For a batch from 2 to 5, calls 2 and 3 are spawned and call 4 runs below; the task of call 3
    // is then tasks[3 - 2].
    for (std::size_t i = batch.begin; i < last; ++i) {
        tasks.push_back(
            common::spawn_task(executor, run_one(run->tool(), calls[i], budget, early)));
    }
    shell_tool::RunCallResult last_result =
        co_await run_here(run->tool(), calls[last], budget, early);
    BatchEnd end;
    for (std::size_t index = batch.begin; index < batch.end; ++index) {
        std::optional<shell_tool::RunCallResult> taken;
        if (index < last) {
            // Joined even after a journal error, so no spawned call of this batch is still running
            // when it returns; only the result is dropped.
            auto joined = co_await tasks[index - batch.begin].join();
            if (end.journal_error) continue;
            taken.emplace(joined ? std::move(*joined)
                                 : std::unexpected(ProviderError::make(joined.error().message)));
        } else {
            if (end.journal_error) continue;
            taken.emplace(std::move(last_result));
        }
        shell_tool::RunCallResult& result = *taken;
        if (!result) {
            // The first stop in call order is kept. The loop goes on, so later calls of the batch
            // that did finish still get their messages.
            if (!end.stop) end.stop = std::move(result.error());
            continue;
        }
        if (!end.backgrounded && result->background_task)
            end.backgrounded = result->background_task;
        if (auto err =
                append_tool_message(*run, calls[index].call_id, result->result, round_messages)) {
            end.journal_error = ProviderError::make(*err);
        }
    }
    co_return end;
}

}  // namespace

boost::asio::awaitable<std::optional<ProviderError>> run_tool_calls(
    std::shared_ptr<SessionRun> run, std::shared_ptr<meter::TimeBudget> budget,
    std::shared_ptr<shell_tool::EarlyCalls> early, const Json& tool_calls, std::uint32_t turn,
    std::shared_ptr<transcript::Messages> round_messages) {
    auto calls = check_turn_calls(tool_calls, turn, run->tool()->task_lookup());
    std::size_t next = 0;
    while (next < calls.size()) {
        // Read again for each batch, because an Always answer given during one batch turns
        // auto-approval on for the calls after it.
        const bool auto_now = run->auto_approve_enabled();
        const auto batch = plan_batch(calls, next, auto_now, run->allow_parallel_reads(),
                                      shell::runner::parallel_read_capacity());
        execution_log::tool_batch_planned(run->log(), calls[batch.begin].view.turn,
                                          calls[batch.begin].view.id, batch.end - batch.begin,
                                          calls.size(), batch.capacity, batch.boundary,
                                          batch_call_ids(calls, batch.begin, batch.end));
        BatchEnd end = co_await run_batch(run, budget, early, calls, batch, *round_messages);
        // Takes precedence over a stop from the same batch, and the calls left are not reported as
        // skipped.
        if (end.journal_error) co_return std::move(end.journal_error);
        // Moved on before the skips below, so they start at the first call that was not run: after
        // a batch from 0 to 2, at call 2.
        next = batch.end;
        if (end.stop) {
            const auto kind = stop_kind_of(*budget, end.stop->cancelled);
            const bool cancelled = kind && *kind == StopReason::Cancelled;
            // Only the log and the events hear of these calls, as append is off. That also means
            // there is no journal error to lose in the ignored result.
            SkipPlan plan{"round_stopped", cancelled ? "cancelled" : "failed",
                          std::string(kRoundStopped), Json{{"error", kRoundStopped}}};
            (void)co_await skip_calls(run, calls, next, plan, false, round_messages);
            co_return std::move(end.stop);
        }
        // When the backgrounded call was in the last batch, nothing is left to skip and the loop
        // ends normally.
        if (end.backgrounded && next < calls.size()) {
            SkipPlan plan{"previous_backgrounded", "cancelled", "skipped",
                          Json{{"reason",
                                "Skipped because an earlier foreground command in this turn moved "
                                "to background (taskId: " +
                                    *end.backgrounded +
                                    "). Wait for it or run this command later if still needed."},
                               {"skipped", true}}};
            // Appends here, unlike after a stop: the round goes on, so the next request needs an
            // answer for each call id.
            co_return co_await skip_calls(run, calls, next, plan, true, round_messages);
        }
    }
    co_return std::nullopt;
}

boost::asio::awaitable<void> drain_early(std::shared_ptr<shell_tool::EarlyCalls> early) {
    if (!early || early->closed()) co_return;
    auto entries = early->drain();
    // All are cancelled before the first wait, so they wind down side by side instead of one after
    // another.
    for (auto& e : entries) e.cancel.cancel();
    for (auto& e : entries) (void)co_await e.task.join_for(kDrainGrace);
}

}  // namespace brelk::session::agent_loop
