#pragma once

// The live-session methods of the ACP server: activation, new, commands, resume with
// replay, prompt, cancel_background, close, delete, list. Sessions are driven through
// SessionDriver, which the program implements over the agent loop's session handle.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/acp/acp_params.hpp"
#include "brelk/acp/acp_server.hpp"
#include "brelk/acp/acp_session_events.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/session/attachments.hpp"

namespace brelk::acp::acp_live {

using Json = rpc_wire::Json;
using providers::ProviderError;

// What the session factory needs to open a session run.
struct SessionParams {
    std::string session_id;  // lower case
    std::filesystem::path session_folder;
    std::string cwd;
    acp_params::SkillDirOptions skills;
    std::optional<Json> policy;
    bool trusted = true;
    bool generate_title = false;
    bool resume = false;  // the folder holds a saved session
};

// The front-end hooks handed to the session.
struct SessionHooks {
    std::shared_ptr<session::events::EventSink> sink;
    // Absent with the approval mode "never".
    std::function<boost::asio::awaitable<acp_session_events::PermissionResult>(
        acp_session_events::PermissionInput, common::CancellationToken)>
        ask;
    std::string approval_mode;
};

// One prompt turn handed to the session.
struct PromptInput {
    session::attachments::PendingMessage message;  // text and attachments
    std::optional<std::string> idempotency_key;
    std::optional<std::string> retry_message_id;
    bool system_instruction = false;
    std::shared_ptr<acp_server::ReplyHandle> reply;  // answers with the stored message id
};
struct PromptStarted {
    std::move_only_function<void()> abort;
    acp_server::TurnReceiver result;
};

// The session handle as the ACP server uses it.
class SessionDriver {
  public:
    virtual ~SessionDriver() = default;
    virtual boost::asio::awaitable<std::expected<void, ProviderError>> start() = 0;
    virtual PromptStarted send_prompt(PromptInput input) = 0;
    virtual void interrupt() = 0;
    virtual void add_notice(std::string text, bool wake_if_idle) = 0;
    virtual boost::asio::awaitable<void> cancel_background(std::string task_id) = 0;
    virtual boost::asio::awaitable<void> close() = 0;
    // The subagent flag of the control state; nothing once the session is closed.
    virtual std::optional<bool> subagent() const = 0;
};

// Opens the session run and creates its handle (not started).
using SessionFactory = std::function<
    boost::asio::awaitable<std::expected<std::shared_ptr<SessionDriver>, ProviderError>>(
        SessionParams, SessionHooks, common::CancellationToken)>;

struct LiveConfig {
    SessionFactory factory;
    // The skill commands offered for a working directory; none by default.
    std::function<std::vector<acp_updates::SkillCommand>(const std::string& cwd,
                                                         const acp_params::SkillDirOptions&)>
        skill_commands;
    // Parses a "policy" object; the error text follows "Invalid policy: ". Accepts any
    // object when absent.
    std::function<std::expected<Json, std::string>(const Json&)> parse_policy;
};

// A session in the sessions table.
class LiveSessionEntry final : public acp_server::LiveSession {
  public:
    LiveSessionEntry(std::shared_ptr<SessionDriver> driver, acp_session_events::StatePtr state)
        : driver_(std::move(driver)), state_(std::move(state)) {}
    void interrupt() override { driver_->interrupt(); }
    void add_notice(std::string_view text, bool wake_if_idle) override {
        driver_->add_notice(std::string(text), wake_if_idle);
    }
    boost::asio::awaitable<void> close() override;

    const std::shared_ptr<SessionDriver>& driver() const { return driver_; }
    const acp_session_events::StatePtr& state() const { return state_; }

  private:
    std::shared_ptr<SessionDriver> driver_;
    acp_session_events::StatePtr state_;
};

// The handler to put into AcpServerConfig::session_methods.
std::shared_ptr<acp_server::SessionMethodHandler> make_live_session_methods(LiveConfig config);

}  // namespace brelk::acp::acp_live
