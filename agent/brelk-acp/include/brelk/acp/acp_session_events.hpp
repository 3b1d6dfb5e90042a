#pragma once

// The ACP side of one live session: its shared state, the event pump that turns session
// events into "session/update" notifications, and the permission asker.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/acp/acp_updates.hpp"
#include "brelk/acp/round_workspace_changes.hpp"
#include "brelk/acp/rpc_wire.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/session/events.hpp"

namespace brelk::acp::acp_session_events {

using Json = rpc_wire::Json;

// Facts shown by "session_info_update".
struct SessionInfo {
    std::string session_id;
    std::string cwd;
    std::string title;
    std::int64_t updated_at = 0;  // 100-nanosecond ticks since 1601-01-01
};

// The ticks of a file's last write, or of 1970-01-01 when it cannot be read.
std::int64_t file_time_ticks(const std::filesystem::path& file);

// What is guarded by the state lock.
struct Guarded {
    std::vector<Json> round_reports;  // one merged "tool_call_update" per call of the round
    std::map<std::string, std::size_t> report_index;
    std::optional<SessionInfo> info;
    std::optional<std::string> last_user_message_id;
    Json last_state_update;
    std::shared_ptr<RoundChangeLog> current_round;
};

// The shared state of one live ACP session.
class AcpSessionState {
  public:
    AcpSessionState(std::string session_id, std::filesystem::path session_folder, std::string cwd,
                    std::shared_ptr<const rpc_wire::RpcOutput> output,
                    boost::asio::any_io_executor blocking,
                    std::shared_ptr<WorkspaceTracker> tracker);

    const std::string& session_id() const { return session_id_; }
    const std::filesystem::path& session_folder() const { return session_folder_; }
    const std::string& cwd() const { return cwd_; }
    const rpc_wire::RpcOutput& output() const { return *output_; }
    const boost::asio::any_io_executor& blocking() const { return blocking_; }
    const std::shared_ptr<WorkspaceTracker>& tracker() const { return tracker_; }

    // The state lock: events, permission questions and the session methods serialize on it.
    common::Gate& lock() { return lock_; }
    // Only while the lock is held.
    Guarded& guarded() { return guarded_; }

  private:
    std::string session_id_;
    std::filesystem::path session_folder_;
    std::string cwd_;
    std::shared_ptr<const rpc_wire::RpcOutput> output_;
    boost::asio::any_io_executor blocking_;
    std::shared_ptr<WorkspaceTracker> tracker_;
    common::Gate lock_;
    Guarded guarded_;
};
using StatePtr = std::shared_ptr<AcpSessionState>;

// Sends one update of the session (the lock should be held so updates keep their order).
boost::asio::awaitable<void> send_update(StatePtr state, Json update);

// Lock held: recomputes the session info from the conversation (and an optional title).
void refresh_session_info(AcpSessionState& state, const std::vector<Json>& conversation,
                          const std::optional<std::string>& title);
// Lock held: the "session_info_update" payload of the current info.
Json session_info_payload(const AcpSessionState& state);

// The facts of a tool call as reported.
using acp_updates::ToolCall;
// Lock held: builds, remembers (merged) and sends one report of a call.
boost::asio::awaitable<void> report_tool_call(StatePtr state, ToolCall call, std::string status,
                                              std::optional<Json> raw_output);

// The receiver of the agent loop's events for one session.
class SessionEventPump final : public session::events::EventSink {
  public:
    explicit SessionEventPump(StatePtr state) : state_(std::move(state)) {}
    boost::asio::awaitable<void> emit(session::events::SessionEvent event) override;
    bool wants_progress() const override { return true; }
    // Refreshes the session info, runs the step (without the state lock, so it may raise
    // events), then echoes the user message.
    boost::asio::awaitable<void> user_message(std::string message_id,
                                              session::events::MessageSnapshot messages,
                                              session::events::DeferredAction action) override;

  private:
    StatePtr state_;
};

// --- permission requests -------------------------------------------------------------

struct PermissionInput {
    std::string tool_call_id;
    std::string command;
    std::optional<std::string> policy_reason;
    std::optional<std::int32_t> timeout_seconds;
    bool allow_always = false;
};

enum class PermissionDecision { AllowOnce, AllowAlways, Reject };

// The "params" of "session/request_permission".
Json permission_params(const std::string& session_id, const std::string& cwd,
                       const PermissionInput& input);
// The decision an answer gives: the "result" object, or nothing for an error answer or an
// abandoned question.
PermissionDecision decide_permission(const std::optional<Json>& result, bool allow_always_offered);

using PermissionResult = std::expected<PermissionDecision, providers::ProviderError>;
// Puts the command to the host and waits for the answer or the cancellation.
boost::asio::awaitable<PermissionResult> ask_permission(StatePtr state, PermissionInput input,
                                                        common::CancellationToken cancellation);

}  // namespace brelk::acp::acp_session_events
