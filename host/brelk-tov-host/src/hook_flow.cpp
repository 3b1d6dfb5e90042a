// A hook flow: the round's facts go to a flow of the project as text inputs,
// "flow-run" waits for its end and the flow's result is the verdict.
#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_host/hook_targets.hpp"

namespace brelk::host::hooks {

namespace asio = boost::asio;
namespace runtime = sessions::runtime;

std::map<std::string, std::string> hook_flow_inputs(const runtime::CompletedRound& round,
                                                    const tov::SessionHookView& hook, const HookPlan& plan) {
    const tov::SessionView& view = round.view;
    std::string changed;
    for (const std::string& path : round.changed_files) {
        if (!changed.empty()) changed += ", ";
        changed += path;
    }
    return {
        {"hook_id", hook.id},
        {"hook_name", hook.name},
        {"iteration", std::to_string(plan.iteration)},
        {"max_iterations", std::to_string(hook.max_iterations)},
        {"session_id", view.id},
        {"session_title", view.title},
        {"working_directory", view.effective_working_directory()},
        {"provider", view.choice ? view.choice->provider : std::string()},
        {"model", view.choice ? view.choice->model : std::string()},
        {"turn_state", round.status},
        {"previous_head", round.start.previous_head.value_or("")},
        {"round_row", round.round_row ? std::to_string(*round.round_row) : std::string()},
        {"changed_files", std::move(changed)},
        {"user_prompt", round.start.user_prompt ? clip_text(*round.start.user_prompt) : std::string()},
        {"reply", round.reply ? clip_text(*round.reply) : std::string()},
    };
}

tov::TovCommand hook_flow_command(const runtime::CompletedRound& round, const tov::SessionHookView& hook,
                                  const HookPlan& plan) {
    tov::TovCommand command;
    command.action = "flow-run";
    command.project = round.view.project;
    command.session = round.view.id;
    command.flow_path = hook.flow_path;
    command.trigger_source = "hook";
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
    if (run.state == "cancelled") return std::unexpected(kCancelled);
    if (run.state == "failed") {
        return std::unexpected(run.error && !run.error->empty() ? *run.error : std::string(kFlowFailed));
    }
    return verdict_from_flow_result(run.result_json);
}

asio::awaitable<TargetResult> run_hook_flow(std::shared_ptr<HookService> service, runtime::CompletedRound round,
                                            tov::SessionHookView hook, HookPlan plan, common::CancellationToken cancel) {
    tov::TovCommand command = hook_flow_command(round, hook, plan);
    std::optional<CommandOutcome> outcome;
    auto run = [&]() -> asio::awaitable<void> { outcome = co_await service->run_flow_command(std::move(command)); };
    const std::size_t first = co_await common::first_of(cancel.wait(), run());
    if (first == 0 || !outcome) {
        service->cancel_flow_runs(round.view.project, hook.flow_path);
        co_return std::unexpected(kCancelled);
    }
    if (!*outcome) co_return std::unexpected(outcome->error().message);
    co_return flow_reply_verdict(**outcome);
}

}  // namespace brelk::host::hooks
