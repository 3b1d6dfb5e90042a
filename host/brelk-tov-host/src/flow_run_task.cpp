/*
 * Maps a whole flow's outcome and the stop request to its final state and error text.
 */
#include "brelk/tov_host/flow_run_task.hpp"

#include "brelk/common/text.hpp"

namespace brelk::host::flows {

RunEnd whole_flow_end(const Result<flow::executor::ExecutionReport>& outcome, bool stop_requested) {
    const std::string cancelled = flow::executor::kExecutionCancelledMessage;
    if (!outcome) {
        const std::string& text = outcome.error().message;
        if (stop_requested || common::text::ascii_lower(text).find("cancel") != std::string::npos)
            return {.state = "cancelled", .error = cancelled};
        return {.state = "failed", .error = text, .report = true};
    }
    // Success is tested before the stop request: a run that completed without failure stays
    // succeeded even if a stop came late.
    if (!outcome->failed) return {.state = "succeeded"};
    if (stop_requested) return {.state = "cancelled", .error = cancelled};
    return {.state = "failed"};
}

}  // namespace brelk::host::flows
