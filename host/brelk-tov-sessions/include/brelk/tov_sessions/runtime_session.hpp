#pragma once

// The runtime state of one agent session and the shared handle its tasks reach
// it through.
//
//     runtime::SessionHandle handle(std::move(session), environment);
//     {
//         auto locked = handle.lock();          // the session mutex
//         locked->add_feed_row("end", "Stopped.", "cancelled");
//         view = locked->view;
//     }
//     runtime::publish_view(handle.environment(), std::move(view), false);  // after unlocking
//
// Lock order: the command lock, then the session mutex, then the feed's own lock. Observers of the
// environment are called only after the session mutex is released, so an
// observer may lock the session again. Methods of Session expect the caller to
// hold the mutex.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/blocking.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/usage_records.hpp"
#include "brelk/tov_sessions/acp_connection.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"
#include "brelk/tov_sessions/feed_db_import.hpp"
#include "brelk/tov_sessions/feed_db_rows.hpp"

namespace brelk::sessions::runtime {

using tov::UsageEvent;

// How a round ended, for the round observer: status "succeeded", "failed" or
// "cancelled", and the failure's text.
struct RoundOutcome {
    std::string project;
    std::string session_id;
    std::string status;
    std::optional<std::string> message;

    friend bool operator==(const RoundOutcome&, const RoundOutcome&) = default;
};

// What the prompt sender records when a round starts.
struct RoundStart {
    std::optional<std::string> previous_head;  // supplied by the session environment (the Git HEAD)
    std::optional<std::string> hook_id;        // of the message
    std::optional<std::string> hook_chain_id;  // shared by the rounds of one hook feedback chain
    std::optional<std::string> user_prompt;    // the text of a message no hook queued
    std::int32_t hook_iteration = 0;           // 0 for a round no hook feedback started
    bool no_hook = false;                      // no hook reviews this round

    friend bool operator==(const RoundStart&, const RoundStart&) = default;
};

// A post-round hook the hook resolver decided to start.
struct HookPlan {
    std::string hook_id;
    std::string hook_name;
    std::int32_t iteration = 0;
    std::int32_t max_iterations = 0;
    std::uint32_t run_number = 0;  // the session's hook generation of the run once started
    std::uint8_t flags = 0;        // the hook service's own

    friend bool operator==(const HookPlan&, const HookPlan&) = default;
};

// The facts of a finished round, for the completed-round observer and the hook resolver.
struct CompletedRound {
    tov::SessionView view;                   // as the round ended
    std::string status;                      // "succeeded", "failed" or "cancelled"
    std::optional<std::int32_t> round_row;   // the feed's last row
    std::optional<std::string> reply;        // the newest agent row of the round
    std::vector<std::string> changed_files;  // sorted, each once
    RoundStart start;
    bool outcome_pending = false;       // the round's outcome was still to be reported
    std::optional<HookPlan> hook_plan;  // the hook started after the round

    friend bool operator==(const CompletedRound&, const CompletedRound&) = default;
};

// A failed round or session error as the error observer receives it.
struct SessionErrorReport {
    std::string project;
    std::string session_id;
    std::optional<std::string> error;
    std::optional<std::string> failed_connection;  // set when the round failed for its connection
    std::int64_t failed_version = 0;

    friend bool operator==(const SessionErrorReport&, const SessionErrorReport&) = default;
};

class SessionHandle;

// Why the model of a session could not be resolved or chosen. `connection` is set
// when the failure concerns the model connection: the command is then refused with
// requiresModel instead of failing.
struct ModelFailure {
    std::string message;
    bool connection = false;

    friend bool operator==(const ModelFailure&, const ModelFailure&) = default;
};

// The observers and checks the host installs for a session; each may be absent.
struct SessionEnvironment {
    std::function<void(tov::SessionView)> view_observer;
    std::function<void()> live_observer;  // live progress changed
    std::function<void(const UsageEvent&)> usage_observer;
    std::function<void(const SessionErrorReport&)> error_observer;
    std::function<void(const RoundOutcome&)> round_observer;
    std::function<void(const CompletedRound&)> completed_round_observer;
    std::function<std::optional<HookPlan>(const CompletedRound&)> hook_resolver;
    // Whether the session's workspace is trusted, so that the allow-always answer
    // may be used; yes when absent. Called with the session locked.
    std::function<bool(const tov::SessionView&)> allow_always_check;
    // Fires when the host begins to stop.
    common::CancellationToken stop;
    // Tasks the session runtime starts: the automatic answer of a permission
    // question, and the sending of the next queued message.
    std::function<void(const SessionHandle&, std::string question_id)> start_auto_answer;
    std::function<void(const SessionHandle&)> start_next_message;

    // Host operations of the session's commands and turns.
    // The agent options of a model choice (none: the default connection).
    std::function<std::expected<AgentOptions, ModelFailure>(const std::optional<tov::ModelChoice>&)>
        resolve_model;
    // Checks a choice and makes it the default of new sessions; the normalised choice.
    std::function<std::expected<tov::ModelChoice, ModelFailure>(const tov::ModelChoice&)>
        select_model;
    // The project's allow-always choice changed: (project, allow always).
    std::function<void(const std::string&, bool)> permission_mode_changed;
    // A hook run of the session was stopped: its task is cancelled (session id).
    std::function<void(const std::string&)> cancel_hook_task;
    // The HEAD commit of a folder, when it is a repository with one.
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::string)> head_commit;
    // Where work that waits for the disk runs beside a round; inline when absent. Outlives the
    // sessions.
    common::BlockingPool* blocking = nullptr;
    // The revision of the command policy that applies to the session. Called with the session
    // locked.
    std::function<std::uint64_t(const tov::SessionView&)> policy_revision;

    // Starting the session's agents: the launch settings, the environment the
    // children inherit (the host's own when absent), and the skills catalogue
    // and command policy sent when an agent session opens (left out when the
    // entry is absent or gives nothing). The two entries run under the
    // session's lock and must not take it.
    AgentLaunch agent_launch;
    std::optional<std::vector<std::string>> agent_environment;
    std::function<std::optional<nlohmann::json>(const tov::SessionView&)> skills;
    std::function<std::optional<nlohmann::json>(const tov::SessionView&)> effective_policy;
};

// Hands the user's chosen option of a hook agent's question to that agent; it
// starts the reply and returns at once.
using HookResponder = std::function<void(std::string option_id)>;

// A permission question asked by the agent of a hook run, with the way to answer it.
struct HookQuestion {
    tov::Permission question;
    HookResponder respond;
};

// A history import under way: the import feed and its own builder state.
struct HistoryImport {
    feed_db::ImportFeed feed;
    feed_db::RowBuilderState rows;
};

// Cost of the session: what earlier agents of the session reported, and what the current one did.
struct CostState {
    std::optional<double> base;
    std::optional<double> current;
    bool unknown = false;
    bool estimated = false;
};

struct Session {
    static constexpr std::string_view kReplayingDir = "replaying";
    static constexpr std::string_view kImportedDir = "imported";
    static constexpr std::string_view kQueuedFilesDir = "queued-files";

    tov::SessionView view;
    std::filesystem::path folder;  // sessions/<id>
    // Shared, so that work on the feed that need not hold the session's lock (the round end's
    // commit) can go on after it.
    std::shared_ptr<feed_db::FeedDb> feed;
    feed_db::RowBuilderState rows;  // of the live feed
    std::optional<HistoryImport> history_import;

    std::uint64_t agent_generation = 0;  // raised by every detach
    std::uint32_t hook_generation = 0;   // raised when a hook run starts or is stopped
    std::shared_ptr<acp::Connection> connection;
    std::optional<AgentOptions> bound_options;    // the bound agent was started with these
    std::string agent_log_level = "Information";  // of the last command that named one

    // Key of the message whose turn the host's last stop interrupted (set by the
    // catalogue load, checked and cleared by the next turn start).
    std::optional<std::string> interrupted_turn_key;
    std::optional<std::string> last_agent_message_id;  // the agent's last user message, as resumed
    std::set<std::string, std::less<>>
        automatic_keys;  // queued messages sent by the host on its own
    // Keys of the latest messages the session took, oldest first, and the same keys to look up.
    static constexpr std::size_t kRecentSendKeys = 256;
    std::deque<std::string> recent_send_keys;
    std::set<std::string, std::less<>> recent_send_key_set;

    std::optional<tov::PendingMessage> in_flight;  // handed to the agent by the current prompt
    std::map<std::string, std::uint64_t> in_flight_requests;  // message key → request id
    bool prompt_in_flight =
        false;  // a turn runs: from its prompt until the reply or the round's end
    bool round_outcome_pending = false;
    bool drain_after_prompt = false;  // prompts in flight outlived their turn: go on when they end
    RoundStart round_start;
    std::optional<HookQuestion> hook_question;
    // The "limit" hook row of a hook's last feedback: it follows that feedback's own user
    // row, which the agent's echo of the message writes.
    struct ConcludingHookRow {
        std::string key;  // of the queued feedback
        feed_db::HookDetails details;
    };
    std::optional<ConcludingHookRow> concluding_hook_row;

    CostState cost;
    std::vector<UsageEvent> pending_usage_events;
    std::function<void(const UsageEvent&)> usage_observer;  // cached when the agent started
    std::optional<std::chrono::steady_clock::time_point> last_agent_message;
    std::optional<UtcTime> last_agent_message_utc;
    // The reply the model is streaming and that has not reached the feed yet: a cancelled
    // round keeps it in the feed.
    std::string streamed_reply;

    bool publishing_muted = false;
    bool deleted = false;

    // A session over the feed of `folder` (opened there, or in its imported/ folder after an
    // import).
    static Session open(tov::SessionView view, std::filesystem::path folder,
                        bool want_failed_round = false);

    std::filesystem::path queued_files_folder() const { return folder / kQueuedFilesDir; }
    bool hook_run_active() const noexcept { return view.active_hook_name.has_value(); }

    // Prompt in flight, a history import, a state other than "idle", or an open question.
    bool is_active() const noexcept;
    // No failed connection, and a next choice or a queued message waiting.
    bool has_next_message() const noexcept;
    // Active, in-flight requests, or queued messages.
    bool is_busy() const noexcept;

    // The round's outcome while one is still to be reported (then cleared).
    std::optional<RoundOutcome> take_round_outcome(std::string status,
                                                   std::optional<std::string> message);

    // Remembers the key of a message the session took (the latest kRecentSendKeys are kept).
    void remember_send_key(const std::string& key);
    // Whether a message with this key already reached the session: it is being sent to the
    // agent, was taken lately, or has its "user" row in the feed.
    // Queued messages are not counted: a repeat of one only starts the queue again.
    bool took_message(std::string_view key) const;
    // Whether the feed holds the "user" row of the message whose id (the digest of
    // "<agentId>:<key>") is `message_id`, however many rows came after it.
    bool feed_has_message(std::string_view message_id) const;

    // Appends a row of the host's own (no timestamp); count and revision follow.
    std::int32_t add_feed_row(std::string kind, std::string text,
                              std::optional<std::string> status = std::nullopt);
    // Appends and commits the user's row of `message` under `message_id` with the current time,
    // so that it outlives a crash of the host; count and revision follow.
    void add_user_row(const tov::PendingMessage& message, std::string message_id);
    // Appends the concluding hook row once the user row of `key` stands in the feed, or
    // whatever the key when the round ends without it (`key` none); count and revision follow.
    void conclude_hook_feedback(std::optional<std::string_view> key);
    // Appends a "hook" row with the current time; count and revision follow.
    std::int32_t add_hook_row(std::string text, std::string status,
                              const feed_db::HookDetails& details);
    // Stores the retry message and points failedRow at the last row; a
    // connection failure also records the connection and returns its report.
    std::optional<SessionErrorReport> record_failed_round(std::optional<tov::PendingMessage> retry,
                                                          bool connection_failure);
    // Drops the retry message and the failed row, then the queued files nobody needs.
    void clear_retry();
    // Makes `choice` the session's model: clears next, failedConnection and error,
    // and notes a change of a used session with a "model" or "effort" row. The model
    // row names the connection as the person named it (`connection_name`), or the
    // provider when that is blank.
    void apply_model_choice(tov::ModelChoice choice, std::string_view connection_name = {});

    // Marks the question's row (only a row without a status yet) and drops the
    // question when it is the one shown. False when the row was not marked.
    bool set_row_status(const tov::Permission& question, std::string status);
    // set_row_status; when marked while "requires_action", the state becomes `next_state`.
    void settle_question(const tov::Permission& question, std::string status,
                         std::string next_state);
    // Drops the hook run's question, marking its row "withdrawn" (no answer is sent).
    void withdraw_question();

    // Stops the hook run: false (and no change) when none runs.
    bool stop_hook_run();

    void clear_queue();
    void remove_queued_by_key(std::string_view key);
    std::optional<tov::PendingMessage> take_queued_at(std::size_t index);
    bool is_in_flight(std::string_view key) const;
    // Deletes queued files no queued or retry message refers to, then the folder when empty.
    void prune_queued_files() const;
    // A new agent was bound: its costs start from the session's cost so far.
    void rebase_cost();

    // Prepares an empty import feed in replaying/ and keeps it open in a
    // transaction. Refused with "The history import directory is in use."
    // when something else is left there (or it is a link).
    acp::AcpResult<void> begin_history_import();
    // Drops the import and its uncommitted rows.
    void clear_history_import() { history_import.reset(); }

    // Forgets the bound agent: raises the agent generation, drops the link, its
    // options and everything of its turns and history import, releases the
    // feed's connection, and returns the state to "idle" (or to the hook run's
    // state while a hook runs).
    void detach_agent();

    // Clears the four live progress fields.
    void clear_live();
    // Ends the hook run's view fields and the live progress.
    void end_hook_live_state();
};

class SessionHandle {
  public:
    class Locked {
      public:
        Session* operator->() const noexcept { return session_; }
        Session& operator*() const noexcept { return *session_; }

      private:
        friend class SessionHandle;
        Locked(std::mutex& mutex, Session& session) : lock_(mutex), session_(&session) {}
        std::unique_lock<std::mutex> lock_;
        Session* session_;
    };

    SessionHandle(Session session, std::shared_ptr<const SessionEnvironment> environment);

    Locked lock() const { return Locked(shared_->mutex, shared_->session); }
    const SessionEnvironment& environment() const noexcept { return *shared_->environment; }
    // The command lock: held for the whole of one session command, and by the
    // continuation that starts the next queued message. Taken before the session
    // mutex, never while holding it.
    common::Gate& commands() const noexcept { return shared_->commands; }

    // The session's project, read under its lock.
    std::string project() const;

    // The feed's revision, read under the session's lock.
    std::uint64_t feed_revision() const;
    // Whether an agent connection is bound.
    bool has_agent() const;

    friend bool operator==(const SessionHandle& a, const SessionHandle& b) {
        return a.shared_ == b.shared_;
    }

  private:
    struct Shared {
        std::mutex mutex;
        common::Gate commands;
        Session session;
        std::shared_ptr<const SessionEnvironment> environment;
    };
    std::shared_ptr<Shared> shared_;
};

// A copy of the view, taken under the session's lock.
tov::SessionView snapshot_view(const SessionHandle& handle);

// Hands a view copy to the view observer unless muted or the host is stopping.
void publish_view(const SessionEnvironment& environment, tov::SessionView view, bool muted);
// Copies the view under the session's lock and publishes it after unlocking; a
// deleted session is never published.
void publish_session(const SessionHandle& handle);
// The same on the environment's blocking pool, inline without one: publishing writes the
// session's record to disk, which is no work for a thread that serves others.
boost::asio::awaitable<void> publish_session_on_pool(SessionHandle handle);

// The current time as the feed stores it.
UtcTime utc_now();

}  // namespace brelk::sessions::runtime
