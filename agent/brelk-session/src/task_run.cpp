#include "brelk/session/agent_loop.hpp"
#include "brelk/session/session_handle.hpp"
#include "brelk/session/skills.hpp"

namespace brelk::session::agent_loop {

namespace {

boost::asio::awaitable<void> nothing_to_do() { co_return; }

}  // namespace

boost::asio::awaitable<std::expected<std::string, providers::ProviderError>> run_task(
    std::shared_ptr<SessionRun> run, PromptRecord prompt, std::shared_ptr<meter::TimeBudget> budget,
    bool first_round, std::optional<std::vector<shell_tool::NoticeAck>> ack) {
    using Out = std::expected<std::string, providers::ProviderError>;
    RoundPrompt round_prompt;
    round_prompt.text = std::move(prompt.text);
    round_prompt.attachments = std::move(prompt.attachments);
    round_prompt.system_instruction = prompt.system_instruction;
    round_prompt.background_task_notice = prompt.background_task_notice;
    auto prepared =
        co_await prepare_round(run, std::move(round_prompt), std::nullopt, budget, first_round);
    if (!prepared) {
        providers::ProviderError error = prepared.error();
        if (error.cancelled) {
            co_await cancel_background_tasks(run);
            if (!budget->session_cancel().is_cancelled())
                error = time_budget_error(run->config().limits.max_seconds);
        }
        co_return Out(std::unexpected(std::move(error)));
    }
    if (ack && run->tasks()) run->tasks()->acknowledge_notices(*ack);

    std::string key = new_user_message_id("", std::nullopt);
    if (const auto& sink = run->events()->sink) {
        events::DeferredAction action = [] { return nothing_to_do(); };
        co_await sink->user_message(key, run->messages_snapshot(), std::move(action));
    }
    RoundOutcome outcome = co_await execute_round(run, budget);
    events::SessionEvent finished = events::RoundFinished{outcome};
    co_await events::emit(*run->events(), std::move(finished));
    if (outcome.error) co_return Out(std::unexpected(std::move(*outcome.error)));
    co_return Out(std::move(outcome.text));
}

std::optional<std::string> goal_continuation_notice(std::uint64_t answers, bool continue_goal) {
    if (!continue_goal) return std::nullopt;
    return "[Brelk Code notification] Goal not yet achieved. This is goal round " +
           std::to_string(answers + 1) + " of " + std::to_string(skills::kGoalRoundLimit) +
           ". Continue toward the original goal, then report GOAL_STATUS again.";
}

}  // namespace brelk::session::agent_loop
