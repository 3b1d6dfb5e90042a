#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/common/task.hpp"
#include "brelk/session/background_tasks.hpp"
#include "brelk/session/events.hpp"
#include "brelk/session/execution_log.hpp"
#include "brelk/session/journal.hpp"
#include "brelk/session/shell_results.hpp"
#include "brelk/session/tool_call_view.hpp"
#include "brelk/shell/runner.hpp"

namespace brelk::session::shell_tool {

// ---- Refusal texts --------------------------------------------------------------------------

inline constexpr std::string_view kUnknownTool = "Unknown tool. The available tool is shell.";
inline constexpr std::string_view kExpectedObject = "Expected a JSON object with shell arguments.";
inline constexpr std::string_view kInvalidAction = "Invalid background task action.";
inline constexpr std::string_view kMissingAction = "Missing task action.";
inline constexpr std::string_view kExpectedBoolean = "Expected boolean background.";
inline constexpr std::string_view kExpectedInteger = "Expected integer timeout in seconds.";
inline constexpr std::string_view kEmptyCommand = "Supply a nonempty command.";
inline constexpr std::string_view kBadTimeout =
    "Supply a positive timeout in seconds (max 2147483).";

inline constexpr std::uint32_t kDefaultForegroundTimeout = 15;
inline constexpr std::int64_t kMaxTimeoutSeconds = 2147483;

// ---- The tool as offered to the model -------------------------------------------------------

struct ToolSettings {
    bool read_only = false;
    bool bash = true;             // false: Windows PowerShell
    bool parallel_reads = false;  // offers `independentRead`
};

// {"function": {"description", "name": "shell", "parameters"}, "type": "function"};
// every object's keys in byte order.
nlohmann::json tool_definition(const ToolSettings& settings);

// ---- Checking one call ----------------------------------------------------------------------

// The command text of a known background task, or none.
using TaskLookup = std::function<std::optional<std::string>(std::string_view task_id)>;

// One checked `shell` call. The command travels in view.display (untrimmed), the
// soft time-out or reminder in view.timeout.
struct ShellToolArgs {
    ToolCallView view;
    std::string call_id;                // the model's tool call id, empty when not a string
    std::optional<std::string> error;   // the refusal; the call is not run
    std::optional<std::string> action;  // "status" or "cancel"
    std::optional<std::string> task_id;
    std::int32_t wait_seconds = 0;
    bool background = false;
    bool independent_read = false;
};

// Checks one tool call {"id", "function": {"name", "arguments"}}; never fails: every
// problem ends in `error`.
ShellToolArgs parse_tool_call(const nlohmann::json& call, std::uint32_t turn,
                              const TaskLookup& lookup);

// ---- The session's tool object --------------------------------------------------------------

// What the tool uses of its session run.
struct ToolSession {
    boost::asio::any_io_executor executor;
    std::shared_ptr<const shell::ShellRunner> runner;
    std::shared_ptr<events::SessionEvents> events;
    execution_log::LogPtr log;                  // null: no execution.log
    std::shared_ptr<journal::Journal> journal;  // null: no journal
    std::shared_ptr<BackgroundTasks> tasks;
    ToolSettings settings;
};

class ShellTool {
  public:
    static std::shared_ptr<ShellTool> create(ToolSession session);

    const nlohmann::json& definition() const { return definition_; }
    const ToolSession& session() const { return session_; }
    // Serialises the approval and recording steps of one batch's calls.
    common::Gate& call_gate() { return call_gate_; }
    TaskLookup task_lookup() const;

  private:
    explicit ShellTool(ToolSession session);
    ToolSession session_;
    const nlohmann::json definition_;
    common::Gate call_gate_{1};
};

// ---- Background starts ----------------------------------------------------------------------

// A command that is running: what moving it into the background takes over.
struct RunningCommand {
    ToolCallView view;
    std::string call_id;  // the model's tool call id
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<CommandCaptures> captures;
    common::CancellationToken cancel;
    common::Task<shell::ShellOutcome> task;
};

// Starts the call's command as a background task; {"state": "running", "taskId"}.
// Once the table is shut the command is not started and the call ends with
// "Session cancelled." (cancelled).
boost::asio::awaitable<CallOutcome> start_background_task(std::shared_ptr<ShellTool> tool,
                                                          ShellToolArgs call);

// Moves a foreground command whose soft time-out passed into the table: the task
// record plus "notice"; a shut table cancels the command ("Session cancelled.").
boost::asio::awaitable<CallOutcome> move_to_background(std::shared_ptr<ShellTool> tool,
                                                       RunningCommand command);

// "Still running after <n>s; moved to background. ..."
std::string moved_notice(std::uint32_t seconds);

// ---- Early starts while the reply streams ---------------------------------------------------

struct EarlyEntry {
    std::chrono::steady_clock::time_point arrival;
    common::CancellationToken cancel;
    std::shared_ptr<CommandCaptures> captures;
    common::Task<shell::ShellOutcome> task;
};

// The early-call table of one turn.
class EarlyCalls {
  public:
    using Key = std::pair<std::string, std::string>;  // (call id, command)

    // Marks that a streamed call was not eligible: no further early starts this turn.
    void mark_ineligible();
    // Stops accepting early starts.
    void close();
    // Inserts a new entry made by `make` unless the table refuses it (ineligible seen,
    // closed, full, or the key exists). True when inserted.
    bool try_insert(Key key, std::size_t capacity, const std::function<EarlyEntry()>& make);
    // Takes the entry for a call out of the table.
    std::optional<EarlyEntry> take(const Key& key);
    // Moves every entry into the retired list (before a new attempt of the model call).
    void retire_all();
    // Closes the table and hands out every entry left, retired ones included.
    std::vector<EarlyEntry> drain();

    std::size_t size() const;
    bool ineligible_seen() const;
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    std::map<Key, EarlyEntry> entries_;
    std::vector<EarlyEntry> retired_;
    bool ineligible_seen_ = false;
    bool closed_ = false;
};

// The receiver of calls that the provider reports complete while the reply streams.
class StreamedCalls {
  public:
    // Admits a command for an early start (the session's policy says "allow").
    using Admission = std::function<bool(std::string_view command)>;

    StreamedCalls(std::shared_ptr<ShellTool> tool, std::shared_ptr<EarlyCalls> table,
                  std::size_t capacity, std::uint32_t turn);

    // Checks the call and starts it early when it is an independent read the policy allows.
    void on_streamed_call(const nlohmann::json& call);

    const std::shared_ptr<EarlyCalls>& table() const { return table_; }

  private:
    std::shared_ptr<ShellTool> tool_;
    std::shared_ptr<EarlyCalls> table_;
    std::size_t capacity_;
    std::uint32_t turn_;
    Admission admit_;
};

// The admission check over the policy slot: no policy admits everything.
StreamedCalls::Admission policy_admission(std::shared_ptr<events::SessionEvents> events);

// The provider's completed-call callback: fires the turn's tool-activity trigger, then
// hands the call to the turn's handler when there is one.
void streamed_call_hook(const std::function<void()>& tool_activity, StreamedCalls* handler,
                        const nlohmann::json& call);

}  // namespace brelk::session::shell_tool
