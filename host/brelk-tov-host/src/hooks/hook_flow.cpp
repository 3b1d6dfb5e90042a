// A hook flow: the round's facts go to a flow of the project as text inputs,
// "flow-run" waits for its end and the flow's result is the verdict.
#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "hooks/hook_targets.hpp"
#include "routines/routine_rounds.hpp"

namespace brelk::host::hooks {

namespace asio = boost::asio;
namespace runtime = brelk::sessions::runtime;

std::map<std::string, std::string> hook_flow_inputs(const runtime::CompletedRound& round,
                                                    const tov::SessionHookView& hook,
                                                    const HookPlan& plan) {
    // The round's facts as routines see them, with the hook's own and the texts clipped the hook's
    // way.
    std::map<std::string, std::string> inputs = routines::round_context(round);
    inputs.insert_or_assign("reply", round.reply ? clip_text(*round.reply) : std::string());
    inputs.insert_or_assign("user_prompt", round.start.user_prompt
                                               ? clip_text(*round.start.user_prompt)
                                               : std::string());
    inputs.insert_or_assign("hook_id", hook.id);
    inputs.insert_or_assign("hook_name", hook.name);
    inputs.insert_or_assign("iteration", std::to_string(plan.iteration));
    inputs.insert_or_assign("max_iterations", std::to_string(hook.max_iterations));
    return inputs;
}

tov::TovCommand hook_flow_command(const runtime::CompletedRound& round,
                                  const tov::SessionHookView& hook, const HookPlan& plan) {
    tov::TovCommand command;
    command.action = tov::verbs::flow_run;
    command.project = round.view.project;
    command.session = round.view.id;
    command.flow_path = hook.flow_path;
    command.trigger_source = tov::trigger_source::hook;
    command.inputs = hook_flow_inputs(round, hook, plan);
    command.wait = true;
    command.limit = 50;
    command.offset = 0;
    return command;
}

TargetResult flow_reply_verdict(const tov::CommandReply& reply) {
    if (reply.error && !common::text::is_blank(*reply.error)) return std::unexpected(*reply.error);
    if (!reply.flow_run) return std::unexpected(kNoSnapshot);
    const tov::FlowRunView& run = *reply.flow_run;
    if (run.state == tov::run_state::cancelled)
        return std::unexpected(TargetFailure::cancelled_run());
    if (run.state == tov::run_state::failed) {
        return std::unexpected(run.error && !run.error->empty() ? *run.error
                                                                : std::string(kFlowFailed));
    }
    HookVerdict verdict = verdict_from_flow_result(run.result_json);
    // A result that says nothing of a verdict is no reviewer's feedback: the model is not
    // sent it, and the hook's row says what the flow returned instead.
    if (verdict.no_verdict)
        return std::unexpected(std::string(kNoFlowVerdict) + clip_text(verdict.text));
    return verdict;
}

asio::awaitable<TargetResult> run_hook_flow(std::shared_ptr<HookService> service,
                                            runtime::CompletedRound round,
                                            tov::SessionHookView hook, HookPlan plan,
                                            common::CancellationToken cancel) {
    tov::TovCommand command = hook_flow_command(round, hook, plan);
    std::optional<links::CommandOutcome> outcome;
    auto run = [&]() -> asio::awaitable<void> {
        outcome = co_await service->run_flow_command(std::move(command));
    };
    const std::size_t first = co_await common::first_of(cancel.wait(), run());
    if (first == 0 || !outcome) {
        service->cancel_flow_runs(round.view.project, hook.flow_path);
        co_return std::unexpected(TargetFailure::cancelled_run());
    }
    if (!*outcome) co_return std::unexpected(outcome->error().message);
    co_return flow_reply_verdict(**outcome);
}

}  // namespace brelk::host::hooks
