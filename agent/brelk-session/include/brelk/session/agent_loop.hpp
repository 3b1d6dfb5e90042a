#pragma once

// The agent loop: session start, the rounds of a session and the turn loop.
//
//     auto events = std::make_shared<events::SessionEvents>();   // sink, approver, mode;
//     events->auto_approve = mode != events::kApprovalAsk;        // the front end sets it
//     auto run = co_await agent_loop::open_session_run(config, {dir, false}, events, task);
//     auto budget = meter::TimeBudget::start(executor, limit, round_token, round_state);
//     agent_loop::RoundPrompt prompt{.text = task};
//     auto prepared = co_await agent_loop::prepare_round(run, prompt, std::nullopt, budget, true);
//     auto outcome = co_await agent_loop::execute_round(run, budget);   // after prepared succeeded
//     run->close();   // when the session ends

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelk/contracts/policy.hpp"
#include "brelk/platform/file_lock.hpp"
#include "brelk/providers/chat_client.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/providers/usage.hpp"
#include "brelk/session/approval.hpp"
#include "brelk/session/attachments.hpp"
#include "brelk/session/background_tasks.hpp"
#include "brelk/session/events.hpp"
#include "brelk/session/execution_log.hpp"
#include "brelk/session/round_state.hpp"
#include "brelk/session/run_limits.hpp"
#include "brelk/session/sections_ahead.hpp"
#include "brelk/session/session_files.hpp"
#include "brelk/session/shell_tool.hpp"
#include "brelk/session/skills.hpp"
#include "brelk/session/time_budget.hpp"
#include "brelk/shell/runner.hpp"

namespace brelk::session::agent_loop {

using providers::ProviderError;

// ---- Configuration of a session run -----------------------------------------------------------

// What the child-agent environment of a session is prepared from.
struct ChildEnvInputs {
    std::filesystem::path session_dir;
    bool read_only = false;
    bool low_integrity = false;
    std::optional<std::string> cache_key;
    bool allow_parallel_reads = true;
    std::function<std::optional<std::string>()> turn_state;    // the session's current turn state
    std::function<void(providers::usage::UsageRecord)> usage;  // a child's model call, as CallUsage
};
// Prepares it (starting the local model proxy when needed); the result is applied to
// the environment of every command.
using ChildEnvHook = std::function<boost::asio::awaitable<
    std::expected<std::function<void(shell::EnvMap&)>, ProviderError>>(ChildEnvInputs inputs)>;

// What session start needs of the resolved run options (the front end fills it from
// its SessionConfig).
struct SessionStartConfig {
    std::filesystem::path workspace;                // the working directory of commands
    std::shared_ptr<providers::ModelClient> model;  // the session's model connection
    std::string provider_name;                      // for usage records
    run_limits::RunLimits limits;                   // model, maxTurns, maxSeconds, contextBudget
    std::function<std::optional<std::string>()> effort;  // current reasoning effort; none: default
    std::optional<contracts::policy::CommandPolicyConfig> policy;  // none or disabled: no policy
    std::vector<std::string> protected_policy_paths;
    // Folders commands may not touch, also when the policy is off (the host's data folder).
    std::vector<::brelk::policy::evaluator::ProtectedFolder> protected_folders;
    std::optional<bool> read_only;  // none: the stored setting
    std::optional<bool> archive;    // none: the stored setting
    bool allow_parallel_reads = true;
    bool use_bash = true;
    bool history_editing = true;
    bool trusted = true;
    bool allow_goal_skill = true;
    std::uint32_t depth = 0;                // subagent depth
    std::optional<std::uint8_t> log_level;  // execution_log levels; none: no execution.log
    std::optional<std::string> cache_key;
    std::optional<std::string> turn_state;
    std::optional<std::string> configured_providers;
    std::optional<std::string> board_section;
    std::optional<skills::SkillsConfig> skills;
    std::optional<std::filesystem::path> personal_skills_root;
    std::optional<std::filesystem::path> agent_scripts_root;
    std::optional<std::filesystem::path> sessions_root;
    std::optional<std::string> session_path_root;
    std::optional<std::filesystem::path> fork_source;     // the parent session folder of a fork
    std::optional<std::filesystem::path> parent_scratch;  // BRELK_SCRATCH of a subagent
    std::optional<std::string> provider_key_variable;
    std::function<void(shell::EnvMap&)>
        child_environment;                   // applied to every command's environment
    ChildEnvHook prepare_child_environment;  // none: only child_environment
    std::shared_ptr<providers::usage::UsageSink> usage_sink;  // none: no usage sink
    std::size_t warm_shells = 1;
    // The system prompt's store sections, gathered since the session was created; the first
    // run opened takes them. None: they are gathered when the run opens.
    std::shared_ptr<system_prompt::SectionsAhead> sections_ahead;
};

// Which folder the session lives in.
struct SessionRequest {
    std::filesystem::path session_dir;
    bool resume = false;  // take up a saved session
};

// ---- Session notices ----------------------------------------------------------------------------

struct NoticeEntry {
    std::string text;
    std::uint64_t sequence = 0;
    bool wake = false;
};

// The session's notice queue; every operation takes its lock for one step.
class NoticeQueue {
  public:
    // Appends a notice (blank texts are dropped) and calls the waker when `wake` is set.
    void push(std::string text, bool wake);
    void set_waker(std::function<void()> waker);
    std::vector<NoticeEntry> entries() const;
    std::uint64_t cursor() const;

  private:
    friend std::optional<std::pair<std::string, std::uint64_t>> notices_since(const NoticeQueue&,
                                                                              std::uint64_t, bool);
    friend void acknowledge_session_notices(NoticeQueue&, std::uint64_t);
    mutable std::mutex mutex_;
    std::vector<NoticeEntry> entries_;
    std::uint64_t next_ = 1;
    std::uint64_t cursor_ = 0;
    std::function<void()> waker_;
};

// The texts newer than `last` joined with "\n", with the new last sequence; with
// `wake_only`, nothing unless one of them has its wake flag.
std::optional<std::pair<std::string, std::uint64_t>> notices_since(const NoticeQueue& queue,
                                                                   std::uint64_t last,
                                                                   bool wake_only);
// Raises the cursor to `delivered` and drops the notices at or below it.
void acknowledge_session_notices(NoticeQueue& queue, std::uint64_t delivered);

// ---- The running session ----------------------------------------------------------------------

// A skill command of the round being run.
struct SkillCommand {
    std::string name;
    std::string text;
};

// The shared state of one running session. Rounds, the handle and background tasks
// hold it by shared_ptr, so closing a session while a round runs is safe: the round
// keeps what it uses until it ends, and new rounds after close() end as cancelled.
class SessionRun : public std::enable_shared_from_this<SessionRun> {
  public:
    SessionRun(const SessionRun&) = delete;
    SessionRun& operator=(const SessionRun&) = delete;
    ~SessionRun();

    const SessionStartConfig& config() const { return config_; }
    const std::string& id() const { return id_; }
    const std::filesystem::path& dir() const { return store_->dir(); }
    boost::asio::any_io_executor executor() const { return executor_; }

    session_files::Session& store() { return *store_; }
    const std::shared_ptr<events::SessionEvents>& events() const { return events_; }
    const std::shared_ptr<shell_tool::ShellTool>& tool() const { return tool_; }
    const std::shared_ptr<shell_tool::BackgroundTasks>& tasks() const { return tasks_; }
    const std::shared_ptr<const shell::ShellRunner>& runner() const { return runner_; }
    const execution_log::LogPtr& log() const { return log_; }
    const std::shared_ptr<providers::ConversationIdentity>& identity() const { return identity_; }
    NoticeQueue& notices() { return *notices_; }

    bool read_only() const { return read_only_; }
    bool archive() const { return archive_; }
    bool allow_parallel_reads() const { return allow_parallel_reads_; }
    bool is_subagent() const { return is_subagent_; }
    bool resumed() const { return resumed_; }
    bool forked() const { return forked_; }
    const std::string& prompt_digest() const { return prompt_digest_; }
    const std::optional<std::string>& invocation_note() const { return invocation_note_; }

    // A shared copy of the message list (empty when the lock cannot be taken).
    events::MessageSnapshot messages_snapshot() const;
    std::string title() const;
    // Sets the title in session.json and in the run; false when the file cannot be written.
    bool save_title(const std::string& title);

    // The background-task notice over every task, with what to acknowledge.
    std::optional<shell_tool::BackgroundNotice> background_notice_text() const;
    bool auto_approve_enabled() const;

    // Installs the waker of the task table and the notice queue and moves the notices
    // queued before the run existed ((text, wake) pairs, blank ones dropped).
    void bind_handle(std::function<void()> waker, std::vector<std::pair<std::string, bool>> queued);

    std::optional<SkillCommand> current_skill() const;
    void set_current_skill(std::optional<SkillCommand> skill);

    // The conversation has its first user message.
    bool conversation_started() const;

    // Ends the session: background tasks are shut down, warm shells closed, and every
    // later round is cancelled. Safe while a round still runs.
    void close();
    bool closed() const { return closed_.load(); }

  private:
    friend boost::asio::awaitable<std::expected<std::shared_ptr<SessionRun>, std::string>>
        open_session_run(SessionStartConfig, SessionRequest, std::shared_ptr<events::SessionEvents>,
                         std::string);
    SessionRun() = default;

    SessionStartConfig config_;
    std::string id_;
    boost::asio::any_io_executor executor_;
    std::shared_ptr<session_files::Session> store_;
    std::optional<platform::FileLock> settings_file_;  // the open session.json: the session lock
    session_files::SessionSettings settings_;
    mutable std::mutex settings_mutex_;
    std::shared_ptr<events::SessionEvents> events_;
    std::shared_ptr<shell_tool::ShellTool> tool_;
    std::shared_ptr<shell_tool::BackgroundTasks> tasks_;
    std::shared_ptr<const shell::ShellRunner> runner_;
    execution_log::LogPtr log_;
    std::shared_ptr<providers::ConversationIdentity> identity_;
    std::shared_ptr<NoticeQueue> notices_ = std::make_shared<NoticeQueue>();
    std::string prompt_digest_;
    std::optional<std::string> invocation_note_;
    mutable std::mutex state_mutex_;
    std::string title_;
    std::optional<SkillCommand> current_skill_;
    bool read_only_ = false;
    bool archive_ = true;
    bool allow_parallel_reads_ = true;
    bool is_subagent_ = false;
    bool resumed_ = false;
    bool forked_ = false;
    std::atomic<bool> closed_{false};
};

// Takes the session folder, creates or resumes its stored state and builds the run:
// policy, runner with warm shells, execution log, shell tool, subagent link. The
// error is the text to show ("Cannot lock session <folder>: ...", ...).
boost::asio::awaitable<std::expected<std::shared_ptr<SessionRun>, std::string>> open_session_run(
    SessionStartConfig config, SessionRequest request,
    std::shared_ptr<events::SessionEvents> events, std::string task_text);

// The lowercase hex SHA-256 of "<session id>:<client id>", else a new random id.
std::string new_user_message_id(std::string_view session_id,
                                const std::optional<std::string>& client_id);

// The prompt cache key: a 32-hex-digit key becomes the hyphenated lowercase UUID.
std::string prompt_cache_key(std::string_view key);

// ---- Rounds ----------------------------------------------------------------------------------

// One prompt of a round.
struct RoundPrompt {
    std::string text;
    std::vector<attachments::PendingAttachment> attachments;
    bool system_instruction = false;
    std::optional<bool> background_task_notice;
};

// Records the round's user message (the starting conversation on the first round)
// and sets the run's current skill command.
boost::asio::awaitable<std::expected<void, ProviderError>> prepare_round(
    std::shared_ptr<SessionRun> run, RoundPrompt prompt, std::optional<std::string> message_id,
    std::shared_ptr<meter::TimeBudget> budget, bool first_round);

// Runs the turn loop and folds its end into the outcome; cancels background tasks
// after any stop but an answer; writes the RoundEnded log line. Never fails.
boost::asio::awaitable<RoundOutcome> execute_round(std::shared_ptr<SessionRun> run,
                                                   std::shared_ptr<meter::TimeBudget> budget);

// The turns of one round: the answer text or the stop as a ProviderError.
boost::asio::awaitable<std::expected<std::string, ProviderError>> run_turn_loop(
    std::shared_ptr<SessionRun> run, std::shared_ptr<meter::TimeBudget> budget);

// Gives a new session its title from the first prompt (failures leave it untitled).
boost::asio::awaitable<void> generate_session_title(std::shared_ptr<SessionRun> run,
                                                    std::string prompt,
                                                    std::shared_ptr<meter::TimeBudget> budget);

// The title of a title reply's message, or none.
std::optional<std::string> extract_title(const nlohmann::json& message);

// "Session time budget exhausted (<n>s)." with kind TimeLimit.
ProviderError time_budget_error(std::optional<std::uint32_t> max_seconds);
// "Session cancelled." with the cancelled flag and kind Cancelled.
ProviderError cancelled_error();

}  // namespace brelk::session::agent_loop
