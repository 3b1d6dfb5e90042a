#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "brelk/code/acp_mode.hpp"
#include "brelk/code/run_agent.hpp"
#include "brelk/contracts/policy.hpp"
#include "brelk/session/agent_loop.hpp"
#include "brelk/session/approval.hpp"
#include "brelk/session/session_handle.hpp"

namespace brelk::code::acp_mode {

namespace asio = boost::asio;
namespace agent_loop = session::agent_loop;
using acp::acp_session_events::PermissionDecision;
using acp::acp_session_events::PermissionInput;
using providers::ProviderError;

namespace {

using AskFn = std::function<asio::awaitable<acp::acp_session_events::PermissionResult>(
    PermissionInput, common::CancellationToken)>;

// Puts the agent loop's approval questions to the host as permission requests.
class PermissionApprover final : public session::shell_tool::Approver {
  public:
    explicit PermissionApprover(AskFn ask) : ask_(std::move(ask)) {}

    asio::awaitable<std::expected<session::shell_tool::ApprovalAnswer, ProviderError>> approve(
        session::shell_tool::ToolCallView request, common::CancellationToken stop) override {
        PermissionInput input;
        input.tool_call_id = request.id;
        input.command = request.display;
        input.policy_reason = request.policy_note;
        if (request.timeout && *request.timeout <= 2147483647u) {
            input.timeout_seconds = static_cast<std::int32_t>(*request.timeout);
        }
        input.allow_always = request.offer_always;
        auto asked = co_await ask_(std::move(input), std::move(stop));
        if (!asked) co_return std::unexpected(asked.error());
        switch (*asked) {
            case PermissionDecision::AllowOnce:
                co_return session::shell_tool::ApprovalAnswer::Once;
            case PermissionDecision::AllowAlways:
                co_return session::shell_tool::ApprovalAnswer::Always;
            case PermissionDecision::Reject:
                break;
        }
        co_return session::shell_tool::ApprovalAnswer::Decline;
    }

  private:
    AskFn ask_;
};

asio::awaitable<void> reply_with(std::shared_ptr<acp::acp_server::ReplyHandle> reply,
                                 std::string message_id) {
    co_await reply->reply_message_id(std::move(message_id));
}

// Hands the prompt's result to the prompt task: a round's outcome is success, an
// error that ended it before it ran is the run error.
asio::awaitable<void> forward_result(agent_loop::ReplyReceiver receiver,
                                     acp::acp_server::TurnSender sender) {
    const common::CancellationToken never;
    auto received = co_await receiver.receive(never);
    if (!received) {
        sender.send(std::unexpected(ProviderError::make("Conversation is closed.")));
        co_return;
    }
    if (auto* error = std::get_if<ProviderError>(&*received)) {
        sender.send(std::unexpected(std::move(*error)));
        co_return;
    }
    sender.send(acp::acp_server::TurnResult{});
}

// The session handle as the ACP server drives it.
class HandleDriver final : public acp::acp_live::SessionDriver {
  public:
    HandleDriver(std::shared_ptr<agent_loop::SessionHandle> handle, asio::any_io_executor executor)
        : handle_(std::move(handle)), executor_(std::move(executor)) {}

    asio::awaitable<std::expected<void, ProviderError>> start() override {
        auto handle = handle_;
        co_return co_await handle->start();
    }

    acp::acp_live::PromptStarted send_prompt(acp::acp_live::PromptInput input) override {
        agent_loop::PromptRecord record;
        record.text = std::move(input.message.text);
        record.attachments = std::move(input.message.attachments);
        record.system_instruction = input.system_instruction;
        record.idempotency_key = std::move(input.idempotency_key);
        record.original_message_id = std::move(input.retry_message_id);
        auto reply = input.reply;
        record.hook = std::make_shared<std::function<asio::awaitable<void>(std::string)>>(
            [reply](std::string key) { return reply_with(reply, std::move(key)); });
        auto [ticket, receiver] = handle_->send_prompt(std::move(record));
        auto [tx, rx] = common::make_reply<acp::acp_server::TurnResult>();
        asio::co_spawn(executor_, forward_result(std::move(receiver), std::move(tx)),
                       asio::detached);
        auto shared_ticket =
            std::make_shared<std::optional<agent_loop::PromptTicket>>(std::move(ticket));
        std::weak_ptr<agent_loop::SessionHandle> weak = handle_;
        return acp::acp_live::PromptStarted{[shared_ticket, weak] {
                                                if (*shared_ticket)
                                                    std::move(**shared_ticket).cancel();
                                                if (auto handle = weak.lock()) handle->interrupt();
                                            },
                                            std::move(rx)};
    }

    void interrupt() override { handle_->interrupt(); }
    void add_notice(std::string text, bool wake_if_idle) override {
        handle_->push_notice(std::move(text), wake_if_idle);
    }
    asio::awaitable<void> cancel_background(std::string task_id) override {
        auto handle = handle_;
        co_await handle->cancel_background(std::move(task_id));
    }
    asio::awaitable<void> close() override {
        auto handle = handle_;
        co_await handle->close();
    }
    std::optional<bool> subagent() const override {
        const auto run = handle_->control_state();
        if (!run) return std::nullopt;
        return run->is_subagent();
    }

  private:
    std::shared_ptr<agent_loop::SessionHandle> handle_;
    asio::any_io_executor executor_;
};

std::uint8_t approval_number(const std::string& mode) {
    if (mode == "auto") return session::events::kApprovalAuto;
    if (mode == "never") return session::events::kApprovalNever;
    return session::events::kApprovalAsk;
}

using OpenResult = std::expected<std::shared_ptr<acp::acp_live::SessionDriver>, ProviderError>;

asio::awaitable<OpenResult> open_session(std::shared_ptr<const RunSettings> settings,
                                         std::shared_ptr<const options::ResolveContext> resolve,
                                         session::session_files::DataPaths data,
                                         acp::acp_live::SessionParams params,
                                         acp::acp_live::SessionHooks hooks,
                                         common::CancellationToken cancel) {
    options::AcpSessionRequest request;
    request.cwd = params.cwd;
    request.skills.dirs = params.skills.dirs;
    request.skills.bundled = params.skills.bundled;
    request.skills.default_dirs = params.skills.defaultDirs;
    request.skills.project_dirs = params.skills.projectDirs;
    request.skills.agent_scripts = params.skills.agentScripts;
    request.skills.describe = params.skills.describe;
    request.skills.inline_text = params.skills.inline_;
    request.trusted = params.trusted;
    if (params.policy) {
        auto parsed = contracts::policy::parse_command_policy(*params.policy);
        if (!parsed)
            co_return std::unexpected(
                ProviderError::make_invalid_input("Invalid policy: " + parsed.error()));
        request.policy = std::move(*parsed);
    }
    auto config = co_await options::acp_session(std::move(request), settings, resolve, cancel);
    if (!config) co_return std::unexpected(config.error());

    auto events = std::make_shared<session::events::SessionEvents>();
    events->sink = hooks.sink;
    if (hooks.ask) events->approver = std::make_shared<PermissionApprover>(hooks.ask);
    events->approval_mode = approval_number(hooks.approval_mode);
    // "auto" and "never" run what the command policy allows without asking.
    events->auto_approve = events->approval_mode != session::events::kApprovalAsk;

    const auto executor = co_await asio::this_coro::executor;
    auto start = options::session_start_config(*config, data);
    auto handle = agent_loop::SessionHandle::create(
        executor, agent_loop::SessionChoice{params.session_folder, params.resume}, std::move(start),
        events, params.generate_title ? 1 : 0, nullptr);
    std::shared_ptr<acp::acp_live::SessionDriver> driver =
        std::make_shared<HandleDriver>(handle, executor);
    co_return driver;
}

}  // namespace

acp::acp_live::SessionFactory session_factory(const AgentPaths& paths,
                                              std::shared_ptr<const RunSettings> settings,
                                              providers::EnvLookup env) {
    auto resolve = options::process_resolve_context(paths, std::move(env));
    auto data = paths.data;
    return [settings, resolve, data](acp::acp_live::SessionParams params,
                                     acp::acp_live::SessionHooks hooks,
                                     common::CancellationToken cancel) {
        return open_session(settings, resolve, data, std::move(params), std::move(hooks),
                            std::move(cancel));
    };
}

}  // namespace brelk::code::acp_mode
