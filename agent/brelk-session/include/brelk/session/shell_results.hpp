#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/session/events.hpp"
#include "brelk/session/journal.hpp"
#include "brelk/session/tool_call_view.hpp"
#include "brelk/shell/captured_output.hpp"
#include "brelk/shell/runner.hpp"

namespace brelk::session::shell_tool {

// The end of one call as the turn loop gets it: the outcome, and whether the soft
// time-out moved the command into the background.
struct CallResult {
    ToolOutcome outcome;
    bool backgrounded = false;
};
// A call that ended by an error hands the error back to the turn loop.
using CallOutcome = std::expected<CallResult, providers::ProviderError>;

// The live output of a running command: the latest 2048 UTF-16 units of each stream
// and the characters (UTF-16 units) seen so far. Thread-safe.
class CommandCaptures {
  public:
    static constexpr std::size_t kTailUnits = 2048;

    CommandCaptures() : out_(kTailUnits), err_(kTailUnits) {}
    CommandCaptures(const CommandCaptures&) = delete;
    CommandCaptures& operator=(const CommandCaptures&) = delete;

    void push(shell::OutputStream stream, std::string_view text);

    std::string stdout_tail() const { return shell::captured_output::live_tail(out_); }
    std::string stderr_tail() const { return shell::captured_output::live_tail(err_); }
    std::uint64_t stdout_chars() const { return out_chars_.load(); }
    std::uint64_t stderr_chars() const { return err_chars_.load(); }

  private:
    shell::LiveTail out_;
    shell::LiveTail err_;
    std::atomic<std::uint64_t> out_chars_{0};
    std::atomic<std::uint64_t> err_chars_{0};
};

// Runs one command on the session's runner with its live output going to `captures`;
// firing `cancel` kills the command's whole process group. A command whose signal
// fired before it started is not started (a cancelled ShellError).
boost::asio::awaitable<shell::ShellOutcome> run_command_task(
    std::shared_ptr<const shell::ShellRunner> runner, std::string command,
    std::shared_ptr<CommandCaptures> captures, common::CancellationToken cancel);

// Records the finished command in the journal (when the session keeps one) and builds
// {"exitCode","stderr","stdout","timedOut"} plus "eventId" when the journal gave one.
Result<nlohmann::json> shell_result_json(journal::Journal* journal, std::string_view command,
                                         std::string_view tool_call_id,
                                         const shell::ShellResult& result);

// A call that ends with an error text: no duration and {"error": text}.
ToolOutcome error_call_result(std::string status, std::string error);

// The outcome of a finished foreground command: "completed" for exit code 0, else
// "failed"; summary "exit <code>".
ToolOutcome foreground_outcome(nlohmann::json result, std::int32_t exit_code,
                               std::chrono::steady_clock::duration duration);

// The outcome of a task action: "failed" when the report has an "error", else
// "completed"; the summary is the report's "state" ("failed" when it has none).
ToolOutcome action_outcome(nlohmann::json report, std::chrono::steady_clock::duration duration);

// The outcome of a call that ended by an error: "cancelled" with {"error":
// "Command cancelled."} when the error is a cancellation, else "failed" with its message.
ToolOutcome error_outcome(const providers::ProviderError& error,
                          std::optional<std::chrono::steady_clock::duration> duration);

// Emits ToolCallFinished, waits for the sink, and gives back the result object.
boost::asio::awaitable<nlohmann::json> report_call_result(ToolCallView view, ToolOutcome outcome,
                                                          const events::SessionEvents& events);

// The stored result of a background command that ended (the joined command task):
// "succeeded", "failed", "timed_out" or "cancelled" records.
nlohmann::json background_result(const Result<shell::ShellOutcome>& ended, bool cancel_fired,
                                 const CommandCaptures& captures, journal::Journal* journal,
                                 std::string_view command, std::string_view tool_call_id);

// "running" when the record has no "state" text.
std::string task_state(const nlohmann::json& record);

}  // namespace brelk::session::shell_tool
