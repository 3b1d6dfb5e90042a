#pragma once

// Putting a command to the user, and running one checked `shell` call through the
// command policy and the session's approval mode.
//
//     class ConsoleApprover final : public shell_tool::Approver { ... };
//     events->approver = std::make_shared<ConsoleApprover>(...);
//     auto r = co_await shell_tool::run_call(tool, call, budget);  // turn loop

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/session/events.hpp"
#include "brelk/session/shell_tool.hpp"
#include "brelk/session/time_budget.hpp"
#include "brelk/session/tool_call_view.hpp"

namespace brelk::session::shell_tool {

inline constexpr std::string_view kUserDeclined = "The user declined this command.";
inline constexpr std::string_view kCommandCancelled = "Command cancelled.";

// The user's answer to one approval request.
enum class ApprovalAnswer {
    Once,       // run this command
    Always,     // run it; when offered, run every later command of the session without asking
    Decline,    // do not run it; the model is told the user declined
    StopRound,  // do not run it; the round ends as cancelled
};

// The front end's object that puts a command to the user (the console prompt, the
// ACP permission request). The request is the call's view record with `policy_note`
// and `offer_always` set; `stop` fires when the round is interrupted or out of time.
class Approver {
  public:
    virtual ~Approver() = default;
    virtual boost::asio::awaitable<std::expected<ApprovalAnswer, providers::ProviderError>> approve(
        ToolCallView request, common::CancellationToken stop) = 0;
};

// What a call hands back to the turn loop: the tool result object, and the task id
// when its command moved to the background.
struct CallReport {
    nlohmann::json result;
    std::optional<std::string> background_task;
};
using RunCallResult = std::expected<CallReport, providers::ProviderError>;

// Runs one checked call: ToolCallPending, verdict (policy, approval mode, approver)
// under the call gate, execution with the soft time-out, ToolCallFinished. A stop
// (interrupt, time budget, "stop round"), an approver error or an execution error is
// recorded and then returned.
boost::asio::awaitable<RunCallResult> run_call(std::shared_ptr<ShellTool> tool, ShellToolArgs call,
                                               std::shared_ptr<meter::TimeBudget> budget,
                                               std::shared_ptr<EarlyCalls> early);

// Asks the session's approver (Decline without one) with the time budget paused; the
// stop error when the budget's stop signal fired meanwhile.
boost::asio::awaitable<std::expected<ApprovalAnswer, providers::ProviderError>> ask_approval(
    ToolCallView request, std::shared_ptr<events::SessionEvents> events,
    std::shared_ptr<meter::TimeBudget> budget);

// The `auto_approve` flag of a session, read and set atomically.
bool auto_approve_enabled(const events::SessionEvents& events);
void enable_auto_approve(events::SessionEvents& events);

}  // namespace brelk::session::shell_tool
