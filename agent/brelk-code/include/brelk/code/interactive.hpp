#pragma once

// The interactive console: one line at a time becomes a prompt for the
// session or a slash command; rounds are followed to their end and their
// answers go to standard output.
//
//     auto context = std::make_shared<interactive::ConsoleContext>(...);
//     auto handle = interactive::open_session_handle(context, choice, &config);
//     int status = co_await interactive::run_console(context, handle, config, selection, choice,
//     attachments);

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/code/options.hpp"
#include "brelk/code/run_options.hpp"
#include "brelk/code/terminal.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/platform/ctrl_c.hpp"
#include "brelk/session/approval.hpp"
#include "brelk/session/events.hpp"
#include "brelk/session/session_handle.hpp"

namespace brelk::code::interactive {

namespace agent_loop = session::agent_loop;
using providers::ProviderError;

// ---- Slash commands -------------------------------------------------------------------------

struct SlashCommand {
    std::string_view name;
    std::string_view hint;  // empty: takes no argument
    std::string_view description;
};

std::span<const SlashCommand> commands();
// The row whose name equals `name` ignoring ASCII case.
std::optional<SlashCommand> find_command(std::string_view name);
// The name, or the name, a blank and the argument hint.
std::string usage_text(const SlashCommand& command);

// A typed line split into command word and trimmed argument text; none when
// the line is not a command (its first non-blank character is not "/").
struct CommandLine {
    std::string word;
    std::string argument;
};
std::optional<CommandLine> parse_command_line(std::string_view line);

inline constexpr std::string_view kPasteMarker = "\"\"\"";
inline constexpr std::string_view kNotConnected =
    "Not connected. Use /provider or /model to configure a connection.";
inline constexpr std::string_view kUnknownCommand =
    "Unknown command. Type /help; use /paste to send literal text.\n";
inline constexpr std::string_view kInterrupted =
    "Interrupted. Changes already made are not undone.";
inline constexpr std::string_view kContextHint =
    "Try a shorter message, /new, or restart with --continue and a larger --context-tokens.\n";

// "Provider: {} | Model: {} | Effort: {}", or the not-connected text.
std::string connection_summary(const options::SessionConfig* config);

// The /help text: the table, then the skills (name and description) that do
// not shadow a command, then the key summary; ends with "\n".
std::string help_text(const std::vector<std::pair<std::string, std::string>>& skills);

// The exit status of an error that ends the console.
int exit_status_of(const ProviderError& error);

// ---- Shared records -------------------------------------------------------------------------

struct ConsoleRoundState {
    std::mutex mutex;
    std::deque<agent_loop::ReplyReceiver> wake_queue;
    std::shared_ptr<agent_loop::SessionHandle> followed;
    std::optional<common::CancellationToken> console_token;
    std::optional<common::CancellationToken> prompt_token;
};

using OpenSessionFn =
    std::function<boost::asio::awaitable<std::expected<options::SessionConfig, ProviderError>>(
        options::ConnectionSelection selection, common::CancellationToken cancel)>;

struct ConsoleContext {
    boost::asio::any_io_executor executor;
    std::optional<options::ConnectionSelection> selection;  // none: switching is unavailable
    options::ListModelsFn list_models;
    OpenSessionFn open_session;
    std::shared_ptr<terminal::ConsoleTerminal> terminal;
    std::shared_ptr<session::events::ConsoleSink> sink;
    std::shared_ptr<ConsoleRoundState> round_state;
    ApprovalMode approval = ApprovalMode::Ask;
    session::session_files::DataPaths paths;
    terminal::Writer out;  // standard output
};

// The console terminal as the session's approver.
class ConsoleApprover final : public session::shell_tool::Approver {
  public:
    explicit ConsoleApprover(std::shared_ptr<terminal::ConsoleTerminal> terminal)
        : terminal_(std::move(terminal)) {}
    boost::asio::awaitable<std::expected<session::shell_tool::ApprovalAnswer, ProviderError>>
    approve(session::shell_tool::ToolCallView request, common::CancellationToken stop) override;

  private:
    std::shared_ptr<terminal::ConsoleTerminal> terminal_;
};

// Queues rounds the session starts by itself and wakes a waiting prompt.
class ConsoleRoundListener final : public agent_loop::RoundListener {
  public:
    explicit ConsoleRoundListener(std::shared_ptr<ConsoleRoundState> state)
        : state_(std::move(state)) {}
    void background_round_started(agent_loop::ReplyReceiver reply) override;

  private:
    std::shared_ptr<ConsoleRoundState> state_;
};

// A handle for the choice, or none without a config. Not started.
std::shared_ptr<agent_loop::SessionHandle> open_session_handle(
    const std::shared_ptr<ConsoleContext>& context, const agent_loop::SessionChoice& choice,
    const options::SessionConfig* config);

// True when the handle's session has an unfinished background task; it has
// then been interrupted, which cancels them.
bool cancel_running_background(const std::shared_ptr<agent_loop::SessionHandle>& handle);

// Follows one round to its end and shows its outcome.
boost::asio::awaitable<void> follow_round(std::shared_ptr<ConsoleContext> context,
                                          std::shared_ptr<agent_loop::SessionHandle> handle,
                                          common::CancellationToken console_token,
                                          agent_loop::ReplyReceiver reply);

// Interrupts the followed round at each Ctrl-C, or ends the console when none
// is followed. Keep the returned watcher for the console's life.
std::optional<platform::CtrlCWatcher> interrupt_on_ctrl_c(
    const boost::asio::any_io_executor& executor, std::shared_ptr<ConsoleRoundState> state);

// The console loop; its exit status (0, 1 or 2 after an error, 130 cancelled).
boost::asio::awaitable<int> run_console(std::shared_ptr<ConsoleContext> context,
                                        std::shared_ptr<agent_loop::SessionHandle> handle,
                                        std::optional<options::SessionConfig> config,
                                        options::ConnectionSelection selection,
                                        agent_loop::SessionChoice choice,
                                        std::vector<std::filesystem::path> attachments);

}  // namespace brelk::code::interactive
