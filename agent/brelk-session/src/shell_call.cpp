// One `shell` call from the turn loop to its recorded outcome: verdict (command policy,
// approval mode, the user), execution under the soft time-out, and the record.

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "brelk/common/select.hpp"
#include "brelk/common/task.hpp"
#include "brelk/session/approval.hpp"

namespace brelk::session::shell_tool {
namespace {

using Clock = std::chrono::steady_clock;
using providers::ProviderError;
using Json = nlohmann::json;

constexpr auto kStopGrace = std::chrono::seconds(5);

ProviderError stop_error() { return ProviderError::make_cancelled(); }

bool stop_fired(const meter::TimeBudget& budget) { return budget.budget_cancel().is_cancelled(); }

Json pending_json(const ToolCallView& view) {
    Json j = {{"action", view.action},
              {"display", view.display},
              {"id", view.id},
              {"name", view.name},
              {"sequential", view.sequential},
              {"turn", view.turn},
              {"offerAlways", view.offer_always}};
    if (view.timeout) j["timeout"] = *view.timeout;
    if (view.policy_note) j["policyNote"] = *view.policy_note;
    return j;
}

// The verdict of a call.
struct Verdict {
    enum class Kind { Allowed, Denied, Stopped, ApproverError } kind = Kind::Allowed;
    std::string text;                    // Denied
    std::optional<ProviderError> error;  // Stopped, ApproverError
};

Verdict from_answer(std::expected<ApprovalAnswer, ProviderError> answer) {
    if (!answer) {
        if (answer.error().cancelled && answer.error().kind == providers::StopReason::Cancelled &&
            answer.error().message == providers::cancellation_text) {
            return {Verdict::Kind::Stopped, {}, answer.error()};
        }
        return {Verdict::Kind::ApproverError, {}, answer.error()};
    }
    switch (*answer) {
        case ApprovalAnswer::Once:
        case ApprovalAnswer::Always:
            return {Verdict::Kind::Allowed, {}, std::nullopt};
        case ApprovalAnswer::Decline:
            return {Verdict::Kind::Denied, std::string(kUserDeclined), std::nullopt};
        case ApprovalAnswer::StopRound:
            return {Verdict::Kind::Stopped, {}, stop_error()};
    }
    return {Verdict::Kind::Allowed, {}, std::nullopt};
}

ToolCallView approval_request(ToolCallView view, std::optional<std::string> note,
                              bool offer_always) {
    view.policy_note = std::move(note);
    view.offer_always = offer_always;
    return view;
}

boost::asio::awaitable<Verdict> settle_verdict(std::shared_ptr<ShellTool> tool, ShellToolArgs call,
                                               ToolCallView view,
                                               std::shared_ptr<meter::TimeBudget> budget) {
    auto events = tool->session().events;
    if (stop_fired(*budget)) co_return Verdict{Verdict::Kind::Stopped, {}, stop_error()};
    if (!events) co_return Verdict{};  // a tool without session events runs every call

    std::optional<Verdict> decided;
    bool asked_by_policy = false;
    if (!call.action) {
        if (auto policy = events->policy.get()) {
            const auto decision = policy->evaluate(view.display);
            switch (policy::evaluator::verdict(decision)) {
                case policy::evaluator::Verdict::Deny:
                    decided =
                        Verdict{Verdict::Kind::Denied,
                                policy::evaluator::blocked_message(decision, false), std::nullopt};
                    break;
                case policy::evaluator::Verdict::Ask:
                    asked_by_policy = true;
                    if (events->approver && events->approval_mode != events::kApprovalNever) {
                        const ToolCallView request = approval_request(view, decision.reason, false);
                        auto answer = co_await ask_approval(request, events, budget);
                        decided = from_answer(std::move(answer));
                    } else {
                        decided = Verdict{Verdict::Kind::Denied,
                                          policy::evaluator::blocked_message(decision, true),
                                          std::nullopt};
                    }
                    break;
                case policy::evaluator::Verdict::Allow:
                    break;
            }
        }
    }
    if (!decided && !asked_by_policy) {
        if (auto_approve_enabled(*events)) {
            decided = Verdict{};
        } else {
            const ToolCallView request = approval_request(view, std::nullopt, true);
            auto answer = co_await ask_approval(request, events, budget);
            if (answer && *answer == ApprovalAnswer::Always) enable_auto_approve(*events);
            decided = from_answer(std::move(answer));
        }
    }
    if (decided->kind != Verdict::Kind::ApproverError && stop_fired(*budget)) {
        co_return Verdict{Verdict::Kind::Stopped, {}, stop_error()};
    }
    co_return std::move(*decided);
}

// Waits for the call gate; a gate wait never ends early, so a recording step always runs.
boost::asio::awaitable<Json> record(std::shared_ptr<ShellTool> tool, ToolCallView view,
                                    ToolOutcome outcome) {
    auto permit = co_await tool->call_gate().acquire();
    Json result = outcome.result;
    if (tool->session().events) {
        result = co_await report_call_result(std::move(view), std::move(outcome),
                                             *tool->session().events);
    }
    co_return result;
}

std::string failure_reason(const meter::TimeBudget& budget, const ProviderError& error) {
    if (budget.session_cancel().is_cancelled()) return "cancelled";
    if (budget.budget_cancel().is_cancelled()) return "time_limit";
    if (error.cancelled) return "cancelled";
    return "preparation_failed";
}

boost::asio::awaitable<void> finish_failed_call(std::shared_ptr<ShellTool> tool, ToolCallView view,
                                                std::optional<Clock::time_point> start,
                                                ProviderError error,
                                                std::shared_ptr<meter::TimeBudget> budget) {
    const std::string reason = failure_reason(*budget, error);
    if (!start) execution_log::tool_skipped(tool->session().log, view.turn, view.id, reason);
    ToolOutcome outcome;
    const bool cancelled = reason == "cancelled";
    outcome.result = Json{{"error", cancelled ? std::string(kCommandCancelled) : error.message}};
    outcome.status = cancelled ? "cancelled" : "failed";
    outcome.summary = outcome.status;
    if (start) outcome.duration = Clock::now() - *start;
    (void)co_await record(tool, std::move(view), std::move(outcome));
}

using Exec = std::expected<CallResult, ProviderError>;
using Joined = Result<shell::ShellOutcome>;

boost::asio::awaitable<void> join_into(common::Task<shell::ShellOutcome> task,
                                       std::shared_ptr<std::optional<Joined>> slot) {
    auto joined = co_await task.join();
    *slot = std::move(joined);
}

boost::asio::awaitable<void> soft_timeout(std::uint32_t seconds) {
    if (seconds < 1) {
        co_await common::CancellationToken{}.wait();  // never fires; ends when the race is decided
        co_return;
    }
    (void)co_await common::sleep_for(std::chrono::seconds(seconds));
}

void log_end(const execution_log::LogPtr& log, std::string_view status, const ToolCallView& view,
             Clock::time_point start, std::optional<std::int32_t> exit_code) {
    std::uint8_t level = execution_log::kInformation;
    std::optional<std::string_view> error_type;
    if (status == "nonzero_exit" || status == "time_limit") level = execution_log::kWarning;
    if (status == "failed") {
        level = execution_log::kError;
        error_type = "SessionError";
    }
    execution_log::call_finished(log, level, "shell", status, view.turn, view.id,
                                 Clock::now() - start, exit_code, error_type);
}

std::string error_status(const meter::TimeBudget& budget, const ProviderError& error) {
    if (budget.session_cancel().is_cancelled() || error.cancelled) {
        if (!budget.session_cancel().is_cancelled() && budget.budget_cancel().is_cancelled())
            return "time_limit";
        return "cancelled";
    }
    if (budget.budget_cancel().is_cancelled()) return "time_limit";
    return "failed";
}

boost::asio::awaitable<Exec> run_foreground(std::shared_ptr<ShellTool> tool, ShellToolArgs call,
                                            std::shared_ptr<meter::TimeBudget> budget,
                                            std::shared_ptr<EarlyCalls> early,
                                            std::shared_ptr<Clock::time_point> start) {
    const auto& session = tool->session();
    std::optional<EarlyEntry> entry;
    if (call.independent_read && early) entry = early->take({call.call_id, call.view.display});
    execution_log::call_started(session.log, "shell", call.view.turn, call.view.id);
    if (stop_fired(*budget)) {
        if (entry) {
            entry->cancel.cancel();
            (void)co_await entry->task.join_for(kStopGrace);
        }
        log_end(session.log, error_status(*budget, stop_error()), call.view, *start, std::nullopt);
        co_return std::unexpected(stop_error());
    }
    if (!entry) {
        const common::CancellationToken cancel;
        auto captures = std::make_shared<CommandCaptures>();
        auto task = common::spawn_task(
            session.executor,
            run_command_task(session.runner, call.view.display, captures, cancel));
        entry.emplace(EarlyEntry{Clock::now(), cancel, std::move(captures), std::move(task)});
    }
    *start = entry->arrival;

    auto slot = std::make_shared<std::optional<Joined>>();
    const std::size_t which = co_await common::first_of(
        join_into(entry->task, slot), budget->budget_cancel().wait(),
        soft_timeout(call.view.timeout.value_or(kDefaultForegroundTimeout)));
    if (which == 0 && slot->has_value()) {
        Joined joined = std::move(**slot);
        if (!joined) {
            auto error = ProviderError::make(joined.error().message);
            log_end(session.log, "failed", call.view, *start, std::nullopt);
            co_return std::unexpected(std::move(error));
        }
        if (!*joined) {
            const auto& shell_error = joined->error();
            if (shell_error.kind == shell::ShellError::Kind::Cancelled) {
                log_end(session.log, error_status(*budget, stop_error()), call.view, *start,
                        std::nullopt);
                co_return std::unexpected(stop_error());
            }
            log_end(session.log, "failed", call.view, *start, std::nullopt);
            co_return std::unexpected(ProviderError::make(shell_error.display()));
        }
        const shell::ShellResult& result = **joined;
        auto json =
            shell_result_json(session.journal.get(), call.view.display, call.call_id, result);
        if (!json) {
            log_end(session.log, "failed", call.view, *start, std::nullopt);
            co_return std::unexpected(ProviderError::make(json.error().message));
        }
        log_end(session.log, result.exit_code == 0 ? "completed" : "nonzero_exit", call.view,
                *start, result.exit_code);
        co_return CallResult{
            foreground_outcome(std::move(*json), result.exit_code, Clock::now() - *start), false};
    }
    if (which == 2) {
        RunningCommand running{call.view,       call.call_id,  *start,
                               entry->captures, entry->cancel, entry->task};
        auto moved = co_await move_to_background(tool, std::move(running));
        if (moved) {
            log_end(session.log, "backgrounded", call.view, *start, std::nullopt);
        } else {
            log_end(session.log, error_status(*budget, moved.error()), call.view, *start,
                    std::nullopt);
        }
        co_return moved;
    }
    // The stop signal fired (or the join ended without a value).
    entry->cancel.cancel();
    (void)co_await entry->task.join_for(kStopGrace);
    log_end(session.log, error_status(*budget, stop_error()), call.view, *start, std::nullopt);
    co_return std::unexpected(stop_error());
}

boost::asio::awaitable<Exec> execute_call(std::shared_ptr<ShellTool> tool, ShellToolArgs call,
                                          std::shared_ptr<meter::TimeBudget> budget,
                                          std::shared_ptr<EarlyCalls> early,
                                          std::shared_ptr<Clock::time_point> start) {
    const auto& session = tool->session();
    if (call.action) {
        std::expected<Json, ProviderError> report;
        if (*call.action == "status") {
            report = co_await session.tasks->status(call.task_id, call.wait_seconds,
                                                    budget->budget_cancel());
        } else {
            report = co_await session.tasks->cancel(call.task_id.value_or(std::string()),
                                                    budget->budget_cancel());
        }
        if (!report) co_return std::unexpected(report.error());
        co_return CallResult{action_outcome(std::move(*report), Clock::now() - *start), false};
    }
    if (call.background) co_return co_await start_background_task(tool, call);
    co_return co_await run_foreground(tool, std::move(call), budget, std::move(early), start);
}

}  // namespace

bool auto_approve_enabled(const events::SessionEvents& events) {
    return std::atomic_ref<bool>(const_cast<bool&>(events.auto_approve)).load();
}

void enable_auto_approve(events::SessionEvents& events) {
    std::atomic_ref<bool>(events.auto_approve).store(true);
}

boost::asio::awaitable<std::expected<ApprovalAnswer, ProviderError>> ask_approval(
    ToolCallView request, std::shared_ptr<events::SessionEvents> events,
    std::shared_ptr<meter::TimeBudget> budget) {
    if (!events || !events->approver) co_return ApprovalAnswer::Decline;
    auto approver = events->approver;
    budget->pause();
    auto answer = co_await approver->approve(std::move(request), budget->budget_cancel());
    budget->resume();
    if (answer && stop_fired(*budget)) co_return std::unexpected(stop_error());
    co_return answer;
}

boost::asio::awaitable<RunCallResult> run_call(std::shared_ptr<ShellTool> tool, ShellToolArgs call,
                                               std::shared_ptr<meter::TimeBudget> budget,
                                               std::shared_ptr<EarlyCalls> early) {
    const auto& session = tool->session();
    ToolCallView view = call.view;
    if (session.events) {
        events::SessionEvent pending = events::ToolCallPending{pending_json(view)};
        co_await events::emit(*session.events, std::move(pending));
    }
    ToolOutcome outcome;
    auto start = std::make_shared<Clock::time_point>(Clock::now());
    {
        auto permit = co_await tool->call_gate().acquire();
        if (session.settings.read_only) view.sequential = false;
        if (call.error) {
            execution_log::tool_skipped(session.log, view.turn, view.id, "invalid");
            outcome = error_call_result("failed", *call.error);
        } else {
            Verdict verdict = co_await settle_verdict(tool, call, view, budget);
            if (permit) permit->release();
            switch (verdict.kind) {
                case Verdict::Kind::Denied:
                    execution_log::tool_skipped(session.log, view.turn, view.id, "denied");
                    outcome = error_call_result("cancelled", verdict.text);
                    break;
                case Verdict::Kind::Stopped:
                case Verdict::Kind::ApproverError:
                    co_await finish_failed_call(tool, view, std::nullopt, *verdict.error, budget);
                    co_return std::unexpected(std::move(*verdict.error));
                case Verdict::Kind::Allowed: {
                    if (session.events) {
                        events::SessionEvent started = events::ToolCallStarted{view};
                        co_await events::emit(*session.events, std::move(started));
                    }
                    *start = Clock::now();
                    auto executed = co_await execute_call(tool, call, budget, early, start);
                    if (!executed) {
                        co_await finish_failed_call(tool, view, *start, executed.error(), budget);
                        co_return std::unexpected(std::move(executed.error()));
                    }
                    Json result = co_await record(tool, view, std::move(executed->outcome));
                    CallReport report{std::move(result), std::nullopt};
                    if (executed->backgrounded) report.background_task = view.id;
                    co_return report;
                }
            }
        }
    }
    Json result = co_await record(tool, view, std::move(outcome));
    co_return CallReport{std::move(result), std::nullopt};
}

}  // namespace brelk::session::shell_tool
