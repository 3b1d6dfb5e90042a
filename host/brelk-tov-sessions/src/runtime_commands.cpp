// A session's commands under its command lock.
#include "brelk/tov_sessions/runtime_commands.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/contracts/acp_methods.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verb_rows.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_sessions/runtime_agent.hpp"
#include "brelk/tov_sessions/runtime_lifecycle.hpp"
#include "brelk/tov_sessions/runtime_turns.hpp"
#include "brelk/tov_sessions/session_state.hpp"

namespace acp_methods = brelk::contracts::acp_methods;

namespace brelk::sessions::runtime {
namespace {

namespace asio = boost::asio;
using acp::Json;
using namespace std::chrono_literals;

// Wraps the text looked up under `key` as a refusal. execute_command does not record refusals as
// the session's error, so the caller sees the text and the session's view keeps no trace of it.
CommandResult refuse(std::string_view key) {
    return std::unexpected(CommandError::refusal(tov::tov_text::text(key)));
}

// A session moved into a folder of its own (a worktree) whose folder is gone: its
// agent cannot start there, so its messages are refused before they are queued.
bool working_folder_gone(const tov::SessionView& view) {
    // An unset or blank folder means the session has none of its own, so nothing can be gone.
    if (!view.working_directory || common::text::is_blank(*view.working_directory)) return false;
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined yields false and so
    // counts as gone, as does a path that is now a plain file.
    return !std::filesystem::is_directory(*view.working_directory, ec);
}

// Takes the failure by value and moves its message out, so callers hand over their error with
// std::move. The failure's connection value fills both fields after the message.
CommandResult model_error(ModelFailure failure) {
    return std::unexpected(
        CommandError{std::move(failure.message), failure.connection, failure.connection});
}

// Every mode but `wait` counts as automatic. Such a command gives way to a busy session, and its
// message is taken back out of the queue if it fails.
bool is_automatic(LockMode mode) { return mode != LockMode::wait; }

// Publishes the session while `prompting` runs; `prompting`'s result once both ended. A slow disk
// then holds up the command's reply, never the round: the record is written on the blocking pool,
// not on the request's strand, where every leg of the prompt's start resumes.
asio::awaitable<CommandResult> published_beside(SessionHandle handle,
                                                asio::awaitable<CommandResult> prompting) {
    // An asio awaitable does not start until it is awaited, so neither this nor `prompting` has
    // run a step before both() takes them.
    auto publishing = publish_session_on_pool(std::move(handle));
    co_return co_await common::both(std::move(publishing), std::move(prompting));
}

// Takes the Session itself, so the caller already holds its lock; the index is good only until the
// queue changes or the lock is given back. With keys a, b, c queued, "b" gives 1 and "d" gives
// none.
std::optional<std::size_t> pending_index(const Session& session, std::string_view key) {
    const auto& pending = session.view.pending;
    const auto it =
        std::ranges::find_if(pending, [&](const tov::PendingMessage& m) { return m.key == key; });
    if (it == pending.end()) return std::nullopt;
    return static_cast<std::size_t>(it - pending.begin());
}

std::expected<AgentOptions, ModelFailure> resolve(const SessionEnvironment& env,
                                                  const std::optional<tov::ModelChoice>& choice) {
    // Without a resolver in the environment every choice, even an empty one, runs on the default
    // options.
    if (!env.resolve_model) return AgentOptions::defaults();
    return env.resolve_model(choice);
}

// The choice a new message is sent with: the pending change, else the current one.
std::optional<tov::ModelChoice> choice_for_next(const SessionHandle& handle) {
    // The choice is returned as a copy and the lock ends with this function, so callers resolve
    // the model without holding the session.
    const auto session = handle.lock();
    return session->view.next ? session->view.next : session->view.choice;
}

void cancel_hook_task(const SessionHandle& handle, const std::string& session_id) {
    // The callback is optional; with none set the hook run is stopped in the session's state only.
    if (const auto& cancel = handle.environment().cancel_hook_task) cancel(session_id);
}

Json agent_session_params(const std::optional<std::string>& agent_id) {
    // With no agent id yet, the key is still present and carries an explicit null.
    return Json{{"sessionId", agent_id ? Json(*agent_id) : Json(nullptr)}};
}

// Asks the agent to stop the running turn; a failed write is not reported further.
asio::awaitable<void> cancel_turn(std::shared_ptr<acp::Connection> link,
                                  std::optional<std::string> agent_id) {
    // The connection is held by value, so it outlives this write even if the session drops its own
    // pointer meanwhile. It must not be null; callers test it first.
    std::string method{acp_methods::session_cancel};
    Json params = agent_session_params(agent_id);
    (void)co_await link->notify(std::move(method), std::move(params));
}

// The prompt of a message sent now: the stopped hook run's task cancelled, the turn of
// `interrupted` (when there is one) cancelled, then the round started.
asio::awaitable<CommandResult> prompt_after_stops(SessionHandle handle, bool hook_stopped,
                                                  std::string session_id,
                                                  std::shared_ptr<acp::Connection> interrupted,
                                                  std::optional<std::string> agent_id) {
    // Both stops come before run_prompt, so the cancel has been handed to the connection before
    // the new round begins and cannot follow that round's own messages.
    if (hook_stopped) cancel_hook_task(handle, session_id);
    if (interrupted) co_await cancel_turn(interrupted, agent_id);
    co_return co_await run_prompt(handle);
}

// One command's run: the verb handlers share the handle, the command and its marks.
class CommandRun {
  public:
    // The environment is read from the member `handle_`, not from the parameter, which has been
    // moved from by then. This relies on `handle_` being declared before `env_`, since members are
    // initialised in declaration order.
    CommandRun(SessionHandle handle, SessionCommand command, LockMode mode)
        : handle_(std::move(handle)),
          env_(handle_.environment()),
          command_(std::move(command)),
          mode_(mode) {}

    // Meant for one call per object: the handlers move data out of the command and leave their
    // mark in `changed_`.
    asio::awaitable<CommandOutcome> run();

    // The verbs, one a row of kActorVerbs.
    asio::awaitable<CommandResult> open();
    asio::awaitable<CommandResult> model();
    asio::awaitable<CommandResult> send();
    asio::awaitable<CommandResult> retry();
    asio::awaitable<CommandResult> permission_mode();
    asio::awaitable<CommandResult> answer();
    asio::awaitable<CommandResult> edit_pending();
    asio::awaitable<CommandResult> send_now();
    asio::awaitable<CommandResult> withdraw();
    asio::awaitable<CommandResult> cancel_background();
    asio::awaitable<CommandResult> cancel();
    asio::awaitable<CommandResult> seen();
    asio::awaitable<CommandResult> release();

  private:
    asio::awaitable<CommandResult> verb();

    SessionHandle handle_;
    const SessionEnvironment& env_;
    SessionCommand command_;
    LockMode mode_;
    // Set by send, permission_mode, edit_pending and send_now. It leaves as the outcome's
    // `changed`, which execute_command reads to decide whether a failed automatic message must be
    // removed again.
    bool changed_ = false;
};

// One verb the session answers itself and what runs it; `archived`: it also runs, as
// nothing, on an archived session, which refuses every other verb.
struct ActorVerb {
    std::string_view name;
    // Handlers take no arguments; what they need is read from `command_`, which is what lets one
    // pointer type serve every row.
    asio::awaitable<CommandResult> (CommandRun::*run)();
    bool archived = false;
};

// A new verb needs a handler in CommandRun and a row here. `release` and `shutdown` share one
// handler.
constexpr std::array kActorVerbs{
    ActorVerb{tov::verbs::open, &CommandRun::open},
    ActorVerb{tov::verbs::model, &CommandRun::model},
    ActorVerb{tov::verbs::send, &CommandRun::send},
    ActorVerb{tov::verbs::retry, &CommandRun::retry},
    ActorVerb{tov::verbs::permission_mode, &CommandRun::permission_mode},
    ActorVerb{tov::verbs::answer, &CommandRun::answer},
    ActorVerb{tov::verbs::edit_pending, &CommandRun::edit_pending},
    ActorVerb{tov::verbs::send_now, &CommandRun::send_now},
    ActorVerb{tov::verbs::withdraw, &CommandRun::withdraw},
    ActorVerb{tov::verbs::cancel_background, &CommandRun::cancel_background},
    ActorVerb{tov::verbs::cancel, &CommandRun::cancel},
    ActorVerb{tov::verbs::seen, &CommandRun::seen},
    ActorVerb{tov::verbs::release, &CommandRun::release, true},
    ActorVerb{tov::verbs::shutdown, &CommandRun::release, true},
};

// Derived from the table at compile time, so the list of names handed out cannot drift from the
// verbs that run.
constexpr std::array kActorVerbNames = tov::verbs::verb_names_of(kActorVerbs);

// The row of `action`; none for a verb the session lacks.
const ActorVerb* find_actor_verb(std::string_view action) {
    return tov::verbs::find_verb(kActorVerbs, action);
}

asio::awaitable<CommandOutcome> CommandRun::run() {
    // The handler is awaited in a statement of its own, so `changed_` is read only after the
    // handler has finished.
    auto result = co_await verb();
    co_return CommandOutcome{std::move(result), changed_};
}

// The order of the checks decides the answer: a deleted session refuses before an archived one,
// and an unknown verb is reported last. An unknown verb on an archived session is thus told that
// the session is archived.
asio::awaitable<CommandResult> CommandRun::verb() {
    const ActorVerb* verb = find_actor_verb(command_.action);
    {
        // The braces end the session lock before the handler is awaited; handlers lock the session
        // themselves, and some of them wait on the agent.
        auto session = handle_.lock();
        const tov::SessionView& view = session->view;
        if (session->deleted) co_return refuse("TheSessionWasDeleted");
        if (view.archived) {
            if (verb && verb->archived) co_return CommandResult{};
            co_return refuse("TheSessionIsArchived");
        }
        // An automatic command that finds the session busy or its connection closed ends as a
        // success with nothing changed, not as an error. A session with no connection at all is
        // not held back here.
        if (is_automatic(mode_)) {
            if (view.archive_transfer_pending) co_return refuse("TheSessionIsArchived");
            const bool link_closed = session->connection && session->connection->is_closed();
            if (session->is_busy() || link_closed) co_return CommandResult{};
        }
        // Kept only once the checks above have passed, and for any verb that carries a level.
        if (command_.log_level) session->agent_log_level = *command_.log_level;
    }
    if (!verb) co_return refuse("UnknownSessionCommand");
    co_return co_await (this->*verb->run)();
}

asio::awaitable<CommandResult> CommandRun::open() {
    // Replaying the history is all that opening does here. A failure keeps its connection flag, so
    // the session's error can tell a lost connection from other causes.
    auto replayed = co_await replay_history(handle_);
    if (!replayed) {
        co_return std::unexpected(CommandError::failure(std::move(replayed.error().message),
                                                        replayed.error().connection_failure));
    }
    co_return CommandResult{};
}

asio::awaitable<CommandResult> CommandRun::model() {
    if (!command_.choice) co_return refuse("SelectAProvider");
    // Starts out as the requested choice, so it stands unchanged when the environment has no
    // select_model.
    std::expected<tov::ModelChoice, ModelFailure> selected = *command_.choice;
    if (env_.select_model) selected = env_.select_model(*command_.choice);
    if (!selected) co_return model_error(std::move(selected.error()));
    // The lock is a temporary that ends with this statement, so it is not held while run_prompt is
    // awaited. The change is stored as `next`, leaving the current choice in place.
    handle_.lock()->view.next = std::move(*selected);
    co_return co_await run_prompt(handle_);
}

asio::awaitable<CommandResult> CommandRun::send() {
    // Text of spaces alone counts as none, but a message with attachments and no text is accepted.
    const bool has_text = command_.text && !common::text::is_blank(*command_.text);
    if (!has_text && command_.attachments.empty()) co_return refuse("EmptyMessage");
    if (working_folder_gone(handle_.lock()->view)) co_return refuse("ProjectFolderUnavailable");
    // Resolved only as a test: the options are dropped, and a model that cannot be used fails the
    // command before anything is stored or queued.
    if (auto resolved = resolve(env_, choice_for_next(handle_)); !resolved)
        co_return model_error(std::move(resolved.error()));
    if (!command_.key) co_return refuse("MissingMessageKey");
    // A message sent again under its key (a desktop that got no reply the first time) is
    // taken once: a repeat of one the session already took changes nothing.
    if (handle_.lock()->took_message(*command_.key)) co_return CommandResult{};

    // The folder is copied out under a short lock, so the attachments are staged without holding
    // the session. Staging comes before any change to the queue, so a failure here leaves the
    // queue as it was.
    const std::filesystem::path folder = handle_.lock()->queued_files_folder();
    auto stored = session_state::stage_attachments(folder, command_.attachments);
    if (!stored)
        co_return std::unexpected(CommandError::failure(std::move(stored.error().message)));

    tov::PendingMessage message;
    message.key = *command_.key;
    message.text = command_.text.value_or("");
    message.attachments = std::move(*stored);
    message.system_instruction = command_.system_instruction;
    // Only a try_once message is marked scheduled, and only one sent in `wait` mode gets a fresh
    // hook chain id; a message sent in the brief-wait mode gets neither.
    message.scheduled = mode_ == LockMode::try_once;
    if (!is_automatic(mode_)) message.hook_chain_id = platform::new_uuid_hex();

    bool hook_stopped = false;
    std::string session_id;
    {
        auto session = handle_.lock();
        hook_stopped = session->stop_hook_run();
        session_id = session->view.id;
        // The lock was given back during staging, so the key is looked up again. If it is already
        // queued, the message built here is dropped and the queued one stays as it is.
        if (!pending_index(*session, message.key)) {
            // Automatic keys are kept apart so that a failed command, a withdrawal or a cancel can
            // clear them.
            if (is_automatic(mode_)) session->automatic_keys.insert(message.key);
            session->remember_send_key(message.key);
            session->view.pending.push_back(std::move(message));
        }
        changed_ = true;
    }
    // No connection is passed, so an agent turn that is running is not interrupted; only a hook
    // run stopped above has its task cancelled.
    auto prompting = prompt_after_stops(handle_, hook_stopped, std::move(session_id), nullptr, {});
    co_return co_await published_beside(handle_, std::move(prompting));
}

asio::awaitable<CommandResult> CommandRun::retry() {
    // Checked before the session is touched, so an unusable model leaves the retry message and the
    // shown error in place for another attempt.
    if (auto resolved = resolve(env_, choice_for_next(handle_)); !resolved)
        co_return model_error(std::move(resolved.error()));
    {
        auto session = handle_.lock();
        tov::SessionView& view = session->view;
        if (view.state != tov::session_state::idle || !view.retry_message)
            co_return refuse("ThisRequestCanNoLongerBe");
        // The key is optional, but when given it must name the message on offer, so a retry meant
        // for an older failure cannot start a newer one.
        if (command_.key && *command_.key != view.retry_message->key)
            co_return refuse("ThisRequestCanNoLongerBe");
        // Built as a separate message before clear_retry runs, because the source is the retry
        // message that clear_retry drops.
        tov::PendingMessage again =
            session_state::restore_retry_attachments(*session, *view.retry_message);
        // A message still queued is replaced where it stands, any other goes to the front.
        // Retrying a turns the queue b, c into a, b, c, while a, b keeps its order and its length.
        if (const auto at = pending_index(*session, again.key)) {
            view.pending[*at] = std::move(again);
        } else {
            view.pending.insert(view.pending.begin(), std::move(again));
        }
        session->clear_retry();
        view.error.reset();
        view.failed_connection.reset();
    }
    auto prompting = run_prompt(handle_);
    co_return co_await published_beside(handle_, std::move(prompting));
}

asio::awaitable<CommandResult> CommandRun::permission_mode() {
    if (!command_.enabled) co_return refuse("UnknownResponse");
    const bool enabled = *command_.enabled;
    bool restart = false;
    {
        const auto session = handle_.lock();
        const tov::SessionView& view = session->view;
        // With no check in the environment every workspace counts as trusted. Trust is demanded
        // only for switching the mode on; switching off is always open to an idle session.
        const bool trusted = !env_.allow_always_check || env_.allow_always_check(view);
        // Background tasks count as busy too, although no turn is running.
        const bool busy = session->is_busy() || !view.background_tasks.empty();
        // Only a real change from on to off closes the agent's session. Off to off and any switch
        // to on leave it running.
        restart = !enabled && view.allow_always;
        if (enabled && !trusted) co_return refuse("WorkspaceTrustRequired");
        if (busy) co_return refuse("PermissionModeBusy");
    }
    // Closed before the flag changes and with the session unlocked, since the close is awaited.
    if (restart) co_await close_agent_session(handle_);
    std::string project;
    {
        auto session = handle_.lock();
        session->view.allow_always = enabled;
        project = session->view.project;
    }
    // Called after the lock is given back, with the project copied out beforehand. It is told even
    // when the value did not change.
    if (env_.permission_mode_changed) env_.permission_mode_changed(project, enabled);
    changed_ = true;
    co_return CommandResult{};
}

asio::awaitable<CommandResult> CommandRun::answer() {
    const std::string option = command_.text.value_or("");
    // A closed set of answers: missing text becomes an empty string and is refused like any other
    // unknown word.
    if (option != "allow-once" && option != "allow-always" && option != "reject-once")
        co_return refuse("UnknownResponse");
    tov::Permission question;
    std::optional<HookResponder> hook_responder;
    std::shared_ptr<acp::Connection> link;
    {
        const auto session = handle_.lock();
        const tov::SessionView& view = session->view;
        const bool trusted = !env_.allow_always_check || env_.allow_always_check(view);
        if (option == "allow-always" && !trusted) co_return refuse("WorkspaceTrustRequired");
        // A late or duplicate answer, or one to an older question, changes nothing.
        if (!command_.key) co_return CommandResult{};
        const auto& hook = session->hook_question;
        // A hook's question is matched first, so should both questions carry the same id, the hook
        // gets the answer.
        const bool for_hook = hook && hook->question.id == *command_.key;
        const bool for_agent = !for_hook && view.question && view.question->id == *command_.key;
        if (!for_hook && !for_agent) co_return CommandResult{};
        question = for_hook ? hook->question : *view.question;
        if (option == "allow-always" && !question.allow_always) co_return refuse("UnknownResponse");
        if (for_hook) {
            // The responder and the connection are copied out, so neither is used while the
            // session is locked.
            hook_responder = hook->respond;
        } else {
            link = session->connection;
        }
    }

    if (hook_responder) {
        if (*hook_responder) (*hook_responder)(option);
        {
            auto session = handle_.lock();
            // The lock was given back around the responder, so another question may have taken the
            // place; it is cleared only if it is still the one answered.
            if (session->hook_question && session->hook_question->question.id == question.id)
                session->hook_question.reset();
            session->settle_question(question, option,
                                     std::string(tov::session_state::running_hook));
        }
        publish_session(handle_);
        co_return CommandResult{};
    }

    // The agent is told before the session records the answer. If the reply cannot be written, the
    // command fails here and the question's row keeps its status.
    if (link) {
        std::string request_id = question.id;
        std::string chosen = option;
        auto replied = co_await link->reply_permission(std::move(request_id), std::move(chosen));
        if (!replied)
            co_return std::unexpected(CommandError::failure(std::move(replied.error().message)));
    }
    std::optional<std::string> remember;
    {
        auto session = handle_.lock();
        // "allow-always" widens the permission only when the row accepted the answer, so an answer
        // that no longer applies does not switch the mode on.
        if (session->set_row_status(question, option) && option == "allow-always") {
            if (session->bound_options) session->bound_options->approval_auto = true;
            if (!session->view.allow_always) {
                session->view.allow_always = true;
                // Set only when the mode goes from off to on, so the observer is not told again of
                // a mode already on. It also marks that the call is due once the lock has ended.
                remember = session->view.project;
            }
        }
    }
    if (remember && env_.permission_mode_changed) env_.permission_mode_changed(*remember, true);
    co_return CommandResult{};
}

asio::awaitable<CommandResult> CommandRun::edit_pending() {
    // The lock is held to the end, which is possible because nothing below is awaited.
    auto session = handle_.lock();
    const auto at = command_.key ? pending_index(*session, *command_.key) : std::nullopt;
    // `at` is set only when there is a key, so the second test may read the key. A message whose
    // request is already in flight can no longer be edited.
    if (!at || session->is_in_flight(*command_.key)) co_return refuse("NoLongerQueued");
    tov::PendingMessage& message = session->view.pending[*at];
    const std::string text = command_.text.value_or("");
    // The text may be emptied as long as the message still has attachments.
    if (common::text::is_blank(text) && message.attachments.empty())
        co_return refuse("EmptyMessage");
    if (message.source_message_id) co_return refuse("NoLongerQueued");
    message.text = text;
    // The retry message is a separate copy, so it is refreshed here; otherwise a later retry would
    // put the old text back.
    if (session->view.retry_message && session->view.retry_message->key == message.key)
        session->view.retry_message = message;
    changed_ = true;
    co_return CommandResult{};
}

asio::awaitable<CommandResult> CommandRun::send_now() {
    tov::PendingMessage message;
    std::size_t position = 0;
    bool hook_stopped = false;
    bool interrupt = false;
    std::optional<tov::ModelChoice> choice;
    std::string session_id;
    {
        auto session = handle_.lock();
        const auto at = command_.key ? pending_index(*session, *command_.key) : std::nullopt;
        if (!at || session->is_in_flight(*command_.key)) co_return refuse("NoLongerQueued");
        // Stopped before the state is read. When a hook run was stopped, its task is cancelled
        // instead and no agent turn is interrupted.
        hook_stopped = session->stop_hook_run();
        const std::string& state = session->view.state;
        interrupt = !hook_stopped && (state == tov::session_state::running ||
                                      state == tov::session_state::requires_action);
        // A request is in flight but there is no turn to interrupt, so the message has to wait its
        // turn.
        if (!interrupt && !session->in_flight_requests.empty())
            co_return refuse("WaitForTheCurrentTurnTo");
        position = *at;
        // The position was found under this same lock, so the entry is there. The message is out
        // of the queue until the model has been resolved.
        message = *session->take_queued_at(position);
        const tov::SessionView& view = session->view;
        // A continuation stays on the current choice; other messages pick up a pending model
        // change.
        choice = message.is_continuation ? view.choice : (view.next ? view.next : view.choice);
        session_id = view.id;
    }
    if (auto resolved = resolve(env_, choice); !resolved) {
        // Puts the message back where it was. The session was unlocked meanwhile and the queue may
        // have shrunk, hence the bound: from position 3 with two messages left, it goes in at 2,
        // the end.
        auto session = handle_.lock();
        auto& pending = session->view.pending;
        pending.insert(
            pending.begin() + static_cast<std::ptrdiff_t>(std::min(position, pending.size())),
            std::move(message));
        co_return model_error(std::move(resolved.error()));
    }
    std::shared_ptr<acp::Connection> link;
    std::optional<std::string> agent_id;
    {
        auto session = handle_.lock();
        // Placed at the front, ahead of all that was queued before it.
        session->view.pending.insert(session->view.pending.begin(), std::move(message));
        link = session->connection;
        agent_id = session->view.agent_id;
    }
    // A null connection tells prompt_after_stops that there is no turn to cancel.
    if (!interrupt) link.reset();
    auto prompting = prompt_after_stops(handle_, hook_stopped, std::move(session_id),
                                        std::move(link), std::move(agent_id));
    auto started = co_await published_beside(handle_, std::move(prompting));
    // Marked only on success, unlike send, which marks as soon as the message is queued.
    if (started) changed_ = true;
    co_return started;
}

asio::awaitable<CommandResult> CommandRun::withdraw() {
    // A missing key, or one found nowhere below, is a success without effect, so withdrawing twice
    // does no harm.
    if (!command_.key) co_return CommandResult{};
    const std::string& key = *command_.key;
    std::optional<std::uint64_t> request_id;
    std::shared_ptr<acp::Connection> link;
    {
        // The key may be in several places at once: the queue, the automatic keys, the retry offer
        // and the requests in flight. All are cleared under one lock.
        auto session = handle_.lock();
        session->remove_queued_by_key(key);
        session->automatic_keys.erase(key);
        if (session->view.retry_message && session->view.retry_message->key == key)
            session->clear_retry();
        if (const auto it = session->in_flight_requests.find(key);
            it != session->in_flight_requests.end()) {
            request_id = it->second;
            session->in_flight_requests.erase(it);
        }
        // Comes after the removals, so that the files are judged by the queue as it now stands.
        session->prune_queued_files();
        link = session->connection;
    }
    // Sent with the lock given back, and only for a request that was in flight. The entry is
    // already erased, so a failed write changes nothing further.
    if (request_id && link) {
        std::string method = "$/cancel_request";
        Json params{{"requestId", *request_id}};
        (void)co_await link->notify(std::move(method), std::move(params));
    }
    co_return CommandResult{};
}

asio::awaitable<CommandResult> CommandRun::cancel_background() {
    std::shared_ptr<acp::Connection> link;
    std::optional<std::string> agent_id;
    {
        const auto session = handle_.lock();
        link = session->connection;
        agent_id = session->view.agent_id;
    }
    // With no task named or no connection there is nothing to ask, and the command still succeeds.
    if (!command_.key || !link) co_return CommandResult{};
    Json params = agent_session_params(agent_id);
    params["taskId"] = *command_.key;
    // Sent as a request with its own limit, so the command waits for the agent; the result is
    // dropped, and a failure still ends as success.
    std::string method{acp_methods::session_cancel_background};
    (void)co_await link->request(std::move(method), std::move(params),
                                 acp::limits::kCancelBackground);
    co_return CommandResult{};
}

asio::awaitable<CommandResult> CommandRun::cancel() {
    bool hook_stopped = false;
    std::shared_ptr<acp::Connection> link;
    std::optional<std::string> agent_id;
    std::string session_id;
    {
        auto session = handle_.lock();
        // The queue is emptied before the turn is cancelled, so messages that were waiting cannot
        // start once that turn ends.
        session->clear_queue();
        session->automatic_keys.clear();
        hook_stopped = session->stop_hook_run();
        session->prune_queued_files();
        link = session->connection;
        agent_id = session->view.agent_id;
        session_id = session->view.id;
    }
    if (hook_stopped) {
        // The stopped hook run is published before its task is cancelled, without waiting for
        // execute_command to publish at the end.
        publish_session(handle_);
        cancel_hook_task(handle_, session_id);
    }
    // Sent whenever there is a connection, whatever the session's state.
    if (link) co_await cancel_turn(link, agent_id);
    co_return CommandResult{};
}

asio::awaitable<CommandResult> CommandRun::seen() {
    auto session = handle_.lock();
    auto& finished = session->view.finished;
    // The row itself counts as seen: a finish at row 12 is cleared by offset 12 or more and kept
    // by offset 11.
    if (finished && finished->row <= command_.offset) finished.reset();
    co_return CommandResult{};
}

asio::awaitable<CommandResult> CommandRun::release() {
    bool hook_stopped = false;
    std::string session_id;
    {
        auto session = handle_.lock();
        hook_stopped = session->stop_hook_run();
        session_id = session->view.id;
    }
    if (hook_stopped) cancel_hook_task(handle_, session_id);
    co_await close_agent_session(handle_);
    {
        // Locked a second time because the close is awaited in between. Clearing the queue after
        // the close also drops anything added while it ran.
        auto session = handle_.lock();
        session->clear_queue();
        session->automatic_keys.clear();
        session->prune_queued_files();
    }
    co_return CommandResult{};
}

// The command lock as the mode says; none when a try or the brief wait found it taken.
asio::awaitable<std::optional<common::GatePermit>> take_command_lock(const SessionHandle& handle,
                                                                     LockMode mode) {
    common::Gate& gate = handle.commands();
    // Never waits: a lock already taken gives none at once.
    if (mode == LockMode::try_once) co_return gate.try_acquire();
    // Nothing cancels this token, so `wait` mode has no time limit of its own here.
    common::CancellationToken token;
    if (mode == LockMode::wait) {
        auto permit = co_await gate.acquire(token);
        if (!permit) co_return std::nullopt;
        co_return std::move(*permit);
    }
    co_return co_await lock_commands_briefly(handle);
}

}  // namespace

// The span looks into a constant that lasts for the whole program, so callers may keep it.
std::span<const std::string_view> actor_verb_names() { return kActorVerbNames; }

asio::awaitable<CommandOutcome> run_command(SessionHandle handle, SessionCommand command) {
    co_return co_await execute_command(std::move(handle), std::move(command), LockMode::wait);
}

asio::awaitable<CommandOutcome> execute_command(SessionHandle handle, SessionCommand command,
                                                LockMode mode) {
    auto permit = co_await take_command_lock(handle, mode);
    // Nothing ran, so nothing is published and the caller gets a default outcome.
    if (!permit) co_return CommandOutcome{};
    // Copied before the command is moved away; the clean-up below still needs it.
    const std::optional<std::string> key = command.key;
    CommandOutcome outcome = co_await handle_command(handle, std::move(command), mode);

    const SessionEnvironment& env = handle.environment();
    std::optional<SessionErrorReport> report;
    if (!outcome.result) {
        auto session = handle.lock();
        // A failed automatic command takes its own message back out, so it is not left queued with
        // no one to answer for it. A message sent in `wait` mode is left in the queue.
        if (is_automatic(mode) && outcome.changed && key) {
            session->remove_queued_by_key(*key);
            session->automatic_keys.erase(*key);
        }
        const CommandError& error = outcome.result.error();
        // Refusals are only answered, not recorded, and once the environment is stopping a failure
        // is not recorded either.
        if (!error.refused && !env.stop.is_cancelled())
            report = set_session_error(*session, error.message, error.connection);
    }
    // The observer is called after the block above has ended the session lock.
    if (report && env.error_observer) env.error_observer(*report);
    // The record is written with the command lock given back: the round of a message queued
    // meanwhile does not wait for the disk. The command is answered once it is written.
    permit->release();
    co_await publish_session_on_pool(handle);
    co_return outcome;
}

// Takes no command lock itself; execute_command holds the permit around this call.
asio::awaitable<CommandOutcome> handle_command(SessionHandle handle, SessionCommand command,
                                               LockMode mode) {
    // The run lives in this coroutine's frame, so the handlers' `this` stays valid until the
    // awaited run ends. Returning run.run() without awaiting it would leave them with a destroyed
    // object.
    CommandRun run(std::move(handle), std::move(command), mode);
    co_return co_await run.run();
}

}  // namespace brelk::sessions::runtime
