#pragma once

// The session handle: the one object through which the console and the ACP
// server drive an agent session, and the worker that runs its rounds.
//
//     auto choice = session_files::resolve_saved_session(root, resume_id, continue_flag);
//     auto handle = agent_loop::SessionHandle::create(*choice, config, events, false, listener);
//     if (auto started = co_await handle->start(); !started) report(started.error());
//     auto [ticket, reply] = handle->send_prompt(agent_loop::PromptRecord{.text = "hello"});
//     agent_loop::PromptReply result = co_await reply.receive(token);  // one result per prompt
//     handle->interrupt();                 // stops the running round, drops queued prompts
//     co_await handle->close();            // ends the session for good
//
// The worker (worker_loop) runs one round per queued prompt, in arrival order;
// prompts sent with the same idempotency key share one round. When the queue is
// empty, a background-task notice or a waking session notice starts a round of
// its own (handed to the listener's background_round_started).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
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
#include <utility>
#include <variant>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/reply.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/session/attachments.hpp"
#include "brelk/session/background_tasks.hpp"
#include "brelk/session/events.hpp"
#include "brelk/session/round_state.hpp"
#include "brelk/session/time_budget.hpp"

namespace brelk::session::agent_loop {

class SessionRun;
class NoticeQueue;
struct SessionStartConfig;

// The folder a handle is bound to.
struct SessionChoice {
    std::filesystem::path dir;  // sessions root / 32-hex session id
    bool resumed = false;       // a saved session taken up (--resume, --continue, ACP resume)
};

// Called with the prompt key once the prompt's user message is recorded.
using AcceptanceHook =
    std::shared_ptr<std::function<boost::asio::awaitable<void>(std::string key)>>;

// What a prompt's sender receives: the round's outcome, the error that ended the
// round before it executed, or nothing (the prompt was recorded earlier).
struct NoOutcome {
    friend bool operator==(const NoOutcome&, const NoOutcome&) = default;
};
using PromptResult = std::variant<RoundOutcome, providers::ProviderError, NoOutcome>;
using ReplySender = common::ReplySender<PromptResult>;
using ReplyReceiver = common::ReplyReceiver<PromptResult>;

// One prompt as a front end sends it.
struct PromptRecord {
    std::string text;
    std::vector<attachments::PendingAttachment> attachments;
    bool system_instruction = false;
    std::optional<bool> background_task_notice;
    std::optional<std::string> idempotency_key;
    AcceptanceHook hook;                             // none: the prompt key is not the message id
    std::optional<std::string> original_message_id;  // re-run an earlier user message
    std::vector<shell_tool::NoticeAck> background_ack;  // background notices the text delivers
    std::optional<std::uint64_t> notice_cursor;         // highest session notice the text delivers
};

// One queued prompt with everybody waiting for it.
struct PendingPrompt {
    std::string text;
    std::vector<attachments::PendingAttachment> attachments;
    bool system_instruction = false;
    std::optional<bool> background_task_notice;
    std::vector<AcceptanceHook> listeners;
    std::vector<ReplySender> waiters;
    std::optional<std::string> original_message_id;
    std::optional<std::vector<shell_tool::NoticeAck>> background_ack;
    std::optional<std::uint64_t> notice_cursor;
    bool hook = false;
};

// The front end's listener of rounds nobody asked for.
class RoundListener {
  public:
    virtual ~RoundListener() = default;
    virtual void background_round_started(ReplyReceiver reply) = 0;
};

// Everything of a handle that changes, behind the handle's one lock.
struct HandleState {
    std::deque<std::string> queue;
    std::vector<std::pair<std::string, bool>> early_notices;  // (text, wake) before a run exists
    std::map<std::string, PendingPrompt> pending;
    std::set<std::string> done_keys;
    std::optional<common::CancellationToken> current_round;
    std::shared_ptr<SessionRun> run;
    bool busy = false;
    bool conversation_started = false;
    bool closing = false;
    std::optional<providers::StopReason> last_stop;
    // Fired when the worker finds nothing left to run; replaced when a worker starts.
    common::CancellationToken idle;

    // Stops the current round and fails every queued prompt with "Session cancelled.".
    void cancel();
};

class SessionHandle;

// Returned for a prompt that was queued (or joined a queued prompt with its key).
class PromptTicket {
  public:
    PromptTicket(std::string key, std::weak_ptr<SessionHandle> handle)
        : key_(std::move(key)), handle_(std::move(handle)) {}
    const std::string& key() const { return key_; }
    // Withdraws the prompt when it has not started yet.
    void cancel() &&;

  private:
    std::string key_;
    std::weak_ptr<SessionHandle> handle_;
};

class SessionHandle : public std::enable_shared_from_this<SessionHandle> {
  public:
    // No run, nothing queued, the round state's clock not running; only the search of the
    // workspace for the system prompt's sections starts, on a thread of its own (unless the
    // configuration brings one). Workers and helper tasks run on `executor`.
    static std::shared_ptr<SessionHandle> create(boost::asio::any_io_executor executor,
                                                 SessionChoice choice, SessionStartConfig config,
                                                 std::shared_ptr<events::SessionEvents> events,
                                                 std::uint8_t generate_title,
                                                 std::shared_ptr<RoundListener> listener);

    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;
    ~SessionHandle();

    // Opens a saved session at once (its stored user-message ids become done keys,
    // the History event is emitted); nothing for a new session.
    boost::asio::awaitable<std::expected<void, providers::ProviderError>> start();
    // Queues a prompt; never waits for a round.
    std::pair<std::optional<PromptTicket>, ReplyReceiver> send_prompt(PromptRecord prompt);
    // Stops the current round and drops every queued prompt. Never waits.
    void interrupt();
    // Cancels one background task and waits for its end.
    boost::asio::awaitable<void> cancel_background(std::string task_id);
    // Ends the session for good.
    boost::asio::awaitable<void> close();
    // The current run, when one is open.
    std::shared_ptr<SessionRun> control_state() const;
    // Hands a session notice to the run (or keeps it until the run exists).
    void push_notice(std::string text, bool wake);

    const SessionChoice& choice() const { return choice_; }
    const SessionStartConfig& config() const { return *config_; }
    const std::shared_ptr<events::SessionEvents>& events() const { return events_; }
    const std::shared_ptr<RoundState>& round() const { return round_; }
    const std::shared_ptr<RoundListener>& listener() const { return listener_; }
    std::uint8_t generate_title() const { return generate_title_; }
    // The session id: the folder's last component ("" without one).
    std::string session_id() const;

    const boost::asio::any_io_executor& executor() const { return executor_; }

    // The lock and the state it guards (the run driver's).
    std::mutex& mutex() const { return mutex_; }
    HandleState& state() { return state_; }

  private:
    SessionHandle() = default;

    boost::asio::any_io_executor executor_;
    SessionChoice choice_;
    std::unique_ptr<const SessionStartConfig> config_;
    std::shared_ptr<events::SessionEvents> events_;
    std::shared_ptr<RoundState> round_;
    std::shared_ptr<RoundListener> listener_;
    mutable std::mutex mutex_;
    HandleState state_;
    std::uint8_t generate_title_ = 0;
};

// ---- The run driver --------------------------------------------------------------------------

// The worker task: runs the queued prompts one round each, then idle rounds.
boost::asio::awaitable<void> worker_loop(std::shared_ptr<SessionHandle> handle);
// One round of the worker.
boost::asio::awaitable<std::expected<RoundOutcome, providers::ProviderError>> drive_round(
    std::shared_ptr<SessionHandle> handle, PendingPrompt prompt, std::string key,
    common::CancellationToken token);
// Queues a round for a pending background or waking session notice; call with the
// handle lock held. The receiver of its result when one was queued.
std::optional<ReplyReceiver> start_idle_round(SessionHandle& handle, HandleState& state);
// The wake callback of a run: starts a worker for a notice when the session is idle.
void wake_if_idle(std::weak_ptr<SessionHandle> handle);
// Calls the hook with the key, then sends no outcome.
boost::asio::awaitable<void> replay_accepted_prompt(std::string key, AcceptanceHook hook,
                                                    ReplySender reply);
// The runtime notice of one request: the non-blank texts joined with "\n".
std::optional<std::string> join_runtime_notices(const std::optional<std::string>& background,
                                                const std::optional<std::string>& session);

// ---- Task run and goal mode -------------------------------------------------------------------

// Runs one task of a one-shot run to its end: the final answer, or the error.
boost::asio::awaitable<std::expected<std::string, providers::ProviderError>> run_task(
    std::shared_ptr<SessionRun> run, PromptRecord prompt, std::shared_ptr<meter::TimeBudget> budget,
    bool first_round, std::optional<std::vector<shell_tool::NoticeAck>> ack);
// Cancels every background task of the run and waits for their end.
boost::asio::awaitable<void> cancel_background_tasks(std::shared_ptr<SessionRun> run);
// The notice that continues a goal round (round answers + 1 of 6) when `continue_goal`
// is set; none otherwise.
std::optional<std::string> goal_continuation_notice(std::uint64_t answers, bool continue_goal);

// The unread session notices (above the cursor) joined with "\n", with the highest
// sequence; the cursor is not moved.
std::optional<std::pair<std::string, std::uint64_t>> pending_session_notices(
    const NoticeQueue& queue);

}  // namespace brelk::session::agent_loop

namespace brelk::session::session_files {

// A new session folder path under the root (nothing is created).
agent_loop::SessionChoice new_session_dir(const std::filesystem::path& sessions_root);
// The folder of --resume <id>, of --continue (the newest saved session), or a new one.
// Failures are input errors with the texts to show.
std::expected<agent_loop::SessionChoice, providers::ProviderError> resolve_saved_session(
    const std::filesystem::path& sessions_root, const std::optional<std::string>& resume_id,
    bool continue_latest);
// folder / "scratch".
std::filesystem::path scratch_dir(const std::filesystem::path& session_dir);

}  // namespace brelk::session::session_files
