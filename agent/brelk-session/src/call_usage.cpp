#include "call_usage.hpp"

namespace brelk::session::agent_loop {

meter::CallUsage call_usage(const providers::UsageNumbers& usage) {
    return {usage.input_tokens, usage.cached_input_tokens, usage.output_tokens, usage.cost,
            usage.cost_estimated};
}

providers::usage::UsageRecord usage_record(const SessionRun& run, std::uint32_t turn,
                                           const providers::UsageNumbers& usage,
                                           std::chrono::steady_clock::duration elapsed) {
    const auto& config = run.config();
    providers::usage::UsageRecord r;
    r.turn = static_cast<std::int32_t>(turn);
    r.provider = config.provider_name;
    r.model = config.limits.model;
    r.input_tokens = usage.input_tokens;
    r.cached_input_tokens = usage.cached_input_tokens;
    r.output_tokens = usage.output_tokens;
    r.cost = usage.cost;
    r.cost_estimated = usage.cost_estimated;
    r.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    r.subagent = run.is_subagent();
    if (config.effort) r.effort = config.effort();
    if (run.is_subagent()) r.subagent_session_id = run.id();
    return r;
}

boost::asio::awaitable<void> report_usage(SessionRun& run, meter::TimeBudget& budget,
                                          std::uint32_t turn,
                                          const providers::usage::UsageRecord& record,
                                          std::uint32_t context_estimate) {
    const auto& config = run.config();
    {
        events::TurnUsage tu;
        tu.turn = turn;
        tu.context_estimate = context_estimate;
        tu.context_window = static_cast<std::uint32_t>(config.limits.context_tokens
                                                           ? *config.limits.context_tokens
                                                           : run_limits::kDefaultContextTokens);
        tu.round = budget.round();
        tu.usage = providers::usage::usage_record_json(record);
        events::SessionEvent event = std::move(tu);
        co_await events::emit(*run.events(), std::move(event));
    }
    if (config.usage_sink) co_await config.usage_sink->record(record, budget.budget_cancel());
}

}  // namespace brelk::session::agent_loop
