#pragma once

// The two ways a hook reviews a round: a hook agent of its own over ACP, or a
// flow of the project run through "flow-run" with wait set. Both race the run's
// cancel signal and give a verdict or the text of why there is none ("cancelled"
// when the run was cancelled).
//
//     auto result = co_await hooks::run_hook_agent(service, session, round, hook, plan, entry,
//     cancel); auto result = co_await hooks::run_hook_flow(service, round, hook, plan, cancel);

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/reply.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_host/hooks/hooks.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::host::hooks {

inline constexpr const char* kNoModel = "Hook agent model is not configured.";
inline constexpr const char* kTurnFailed = "Hook agent turn failed.";
inline constexpr const char* kNoVerdict = "Hook agent produced no verdict.";
inline constexpr const char* kNoSnapshot = "Hook flow produced no run snapshot.";
inline constexpr const char* kFlowFailed = "Hook flow failed.";
// Followed by the flow's result, its nodes called by their names.
inline constexpr std::string_view kNoFlowVerdict = "The flow's result has no verdict: ";

// --- Hook agent -------------------------------------------------------------

// The review prompt of a round, as the hook agent receives it.
std::string review_prompt(const brelk::sessions::runtime::CompletedRound& round,
                          const tov::SessionHookView& hook, const HookPlan& plan);

// The start options of a hook agent from the resolved model options, the
// normalized permission mode and the project's trust.
brelk::sessions::AgentOptions hook_agent_options(
    brelk::sessions::AgentOptions model, const brelk::sessions::runtime::CompletedRound& round,
    const std::string& permission_mode, bool trusted, std::uint64_t policy_revision);

// How the agent's one turn ended: its stop reason (possibly empty) and the error
// text of a stop reason "error".
struct TurnEnd {
    std::string stop_reason;
    std::optional<std::string> error;
};

// The state that a hook agent's message handler and its run share. Each slot
// sits behind its own lock.
class HookAgentState {
  public:
    struct Fixed {
        std::string session_id;
        std::string project;
        std::optional<tov::ModelChoice> model;  // the hook's
        std::string connection;                 // the name of the connection it runs on
        std::string working_directory;
        std::string permission_mode;  // normalized
        std::optional<brelk::sessions::runtime::SessionHandle> session;
        std::shared_ptr<HookAgentRun> entry;
        std::uint32_t run_number = 0;
        std::function<void(const tov::UsageEvent&)> record_usage;
        boost::asio::any_io_executor executor;  // runs the permission answers
    };
    struct PendingQuestion {
        std::string request_id;
        tov::Permission question;
    };

    explicit HookAgentState(Fixed fixed);

    const Fixed& fixed() const noexcept { return fixed_; }

    // The turn end, received once.
    common::ReplyReceiver<TurnEnd> take_turn_end();
    // Sends the turn end; only the first call does anything.
    void end_turn(TurnEnd end);

    std::optional<std::string> last_message() const;
    void set_last_message(std::string text);

    std::optional<PendingQuestion> pending_question() const;
    void set_pending_question(std::optional<PendingQuestion> question);
    // The pending question when its request id is `request_id`, emptying the slot.
    std::optional<PendingQuestion> take_pending_question(std::string_view request_id);
    std::optional<PendingQuestion> take_pending_question();

    std::shared_ptr<brelk::sessions::acp::Connection> connection() const;
    void set_connection(std::shared_ptr<brelk::sessions::acp::Connection> connection);

  private:
    const Fixed fixed_;
    mutable std::mutex turn_mutex_;
    std::optional<common::ReplySender<TurnEnd>> turn_sender_;
    std::optional<common::ReplyReceiver<TurnEnd>> turn_receiver_;
    mutable std::mutex message_mutex_;
    std::optional<std::string> last_message_;
    mutable std::mutex question_mutex_;
    std::optional<PendingQuestion> pending_;
    mutable std::mutex connection_mutex_;
    std::shared_ptr<brelk::sessions::acp::Connection> connection_;
};

// The handler of every request and notification of a hook agent: live rows,
// the last message, usage, the turn end, permission questions and withdrawn
// requests.
void on_agent_message(const std::shared_ptr<HookAgentState>& state, const nlohmann::json& message);

// Background answers to a permission request of the agent.
void reject_permission(const boost::asio::any_io_executor& executor,
                       std::shared_ptr<brelk::sessions::acp::Connection> connection,
                       std::string request_id);
void answer_permission(const boost::asio::any_io_executor& executor,
                       std::shared_ptr<brelk::sessions::acp::Connection> connection,
                       std::string request_id, std::string option_id);

// Reviews the round with a hook agent of its own.
boost::asio::awaitable<TargetResult> run_hook_agent(std::shared_ptr<HookService> service,
                                                    brelk::sessions::runtime::SessionHandle session,
                                                    brelk::sessions::runtime::CompletedRound round,
                                                    tov::SessionHookView hook, HookPlan plan,
                                                    std::shared_ptr<HookAgentRun> entry,
                                                    common::CancellationToken cancel);

// --- Hook flow --------------------------------------------------------------

// The 15 text inputs a hook flow receives.
std::map<std::string, std::string> hook_flow_inputs(
    const brelk::sessions::runtime::CompletedRound& round, const tov::SessionHookView& hook,
    const HookPlan& plan);

// The host command that runs the hook's flow and waits for its end.
tov::TovCommand hook_flow_command(const brelk::sessions::runtime::CompletedRound& round,
                                  const tov::SessionHookView& hook, const HookPlan& plan);

// The verdict of a finished "flow-run" reply, or the text of why there is none.
TargetResult flow_reply_verdict(const tov::CommandReply& reply);

// Reviews the round with the hook's flow.
boost::asio::awaitable<TargetResult> run_hook_flow(std::shared_ptr<HookService> service,
                                                   brelk::sessions::runtime::CompletedRound round,
                                                   tov::SessionHookView hook, HookPlan plan,
                                                   common::CancellationToken cancel);

}  // namespace brelk::host::hooks
