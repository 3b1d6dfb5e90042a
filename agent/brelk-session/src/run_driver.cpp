/*
 * Runs a session's queued prompts one at a time. `worker_loop` takes a key from the queue and its
 * entry from the pending map, `drive_round` opens the session if needed and carries the prompt
 * through storing, titling and the turn loop, and the result goes to the waiters. With the queue
 * empty, `start_idle_round` makes a prompt out of waiting notices, and `wake_if_idle` starts a
 * worker for it when none is running. The shared `HandleState` is used under the handle's mutex,
 * which is released before any `co_await`.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "brelk/common/task.hpp"
#include "brelk/session/agent_loop.hpp"
#include "brelk/session/session_handle.hpp"
#include "text.hpp"

namespace brelk::session::agent_loop {

namespace {

constexpr std::uint64_t kReloadBudget = 8 * 1024 * 1024;

// Takes copies because the coroutine may run after its caller's hook list is gone; the hooks run
// one after another, in order.
boost::asio::awaitable<void> run_hooks(std::vector<AcceptanceHook> hooks, std::string key) {
    for (const auto& hook : hooks) {
        if (hook && *hook) co_await (*hook)(key);
    }
}

// The user message a prompt re-runs, with its attachments checked and loaded.
std::expected<void, providers::ProviderError> resolve_original(SessionRun& run,
                                                               PendingPrompt& prompt) {
    const auto fail_gone = [] {
        return std::unexpected(providers::ProviderError::make(
            "The original user message is no longer in this session."));
    };
    // `original_message_id` must be set. The prompt is changed after all attachments have loaded,
    // so a failure leaves it as it was.
    const events::MessageSnapshot snapshot = run.messages_snapshot();
    if (!snapshot) return fail_gone();
    const nlohmann::json* found = nullptr;
    for (auto it = snapshot->rbegin(); it != snapshot->rend(); ++it) {
        if (!it->is_object() || it->value("role", "") != "user") continue;
        const auto id = it->find("id");
        if (id != it->end() && id->is_string() &&
            id->get<std::string>() == *prompt.original_message_id) {
            found = &*it;
            break;
        }
    }
    if (found == nullptr) return fail_gone();
    std::vector<attachments::PendingAttachment> loaded;
    if (const auto list = found->find("_brelk_attachments");
        list != found->end() && list->is_array()) {
        std::uint64_t remaining = kReloadBudget;
        for (const auto& entry : *list) {
            if (!entry.is_object()) continue;
            const std::string id = entry.value("id", "");
            auto data = attachments::load_attachment_data(run.dir(), id, remaining);
            if (!data) return std::unexpected(providers::ProviderError::make(data.error().message));
            // After a 3 MiB file, 5 MiB remain for the rest; the `min` keeps the unsigned value
            // from wrapping.
            remaining -= std::min<std::uint64_t>(remaining, data->size());
            attachments::PendingAttachment attachment;
            attachment.name = entry.value("name", "");
            attachment.mime = entry.value("mime", "");
            attachment.source = std::move(*data);
            attachment.offset = entry.value("offset", std::size_t{0});
            loaded.push_back(std::move(attachment));
        }
    }
    const auto content = found->find("content");
    prompt.text = content != found->end() && content->is_string() ? content->get<std::string>()
                                                                  : std::string();
    prompt.attachments = std::move(loaded);
    const auto system = found->find("systemInstruction");
    // Flags are restored as well, so a re-run is treated as the same kind of prompt; a missing or
    // mistyped one counts as not set.
    prompt.system_instruction =
        system != found->end() && system->is_boolean() && system->get<bool>();
    const auto notice = found->find("backgroundTaskNotice");
    prompt.background_task_notice = notice != found->end() && notice->is_boolean()
                                        ? std::optional<bool>(notice->get<bool>())
                                        : std::nullopt;
    return {};
}

// Both callers have released the handle's lock, so the listener can call back into the handle
// without blocking on it.
void hand_to_listener(SessionHandle& handle, ReplyReceiver reply) {
    if (const auto& listener = handle.listener())
        listener->background_round_started(std::move(reply));
}

}  // namespace

boost::asio::awaitable<void> worker_loop(std::shared_ptr<SessionHandle> handle) {
    for (;;) {
        std::string key;
        PendingPrompt entry;
        common::CancellationToken token;
        std::optional<ReplyReceiver> idle_reply;
        {
            const std::lock_guard lock(handle->mutex());
            auto& state = handle->state();
            if (state.queue.empty()) {
                // After a round that ended without an answer, waiting notices do not start one on
                // their own; a queued prompt still runs.
                const bool stopped =
                    state.last_stop && *state.last_stop != providers::StopReason::Answer;
                if (!state.closing && !stopped) idle_reply = start_idle_round(*handle, state);
                if (!idle_reply) {
                    // Cleared under the same lock that saw the queue empty, so `wake_if_idle`
                    // either finds this worker still in charge or knows to start another.
                    state.busy = false;
                    state.idle.cancel();
                    co_return;
                }
            }
            key = std::move(state.queue.front());
            state.queue.pop_front();
            const auto it = state.pending.find(key);
            if (it != state.pending.end()) {
                entry = std::move(it->second);
                state.pending.erase(it);
            }
            state.current_round = token;
        }
        if (idle_reply) hand_to_listener(*handle, std::move(*idle_reply));
        // Kept back from the entry, which moves into `drive_round`; the answers are sent here,
        // once the round is no longer marked as current.
        std::vector<ReplySender> waiters = std::move(entry.waiters);
        entry.waiters.clear();
        auto result = co_await drive_round(handle, std::move(entry), key, token);
        {
            const std::lock_guard lock(handle->mutex());
            handle->state().current_round.reset();
        }
        for (std::size_t i = 0; i < waiters.size(); ++i) {
            PromptResult value = result ? PromptResult{*result} : PromptResult{result.error()};
            waiters[i].send(std::move(value));
        }
    }
}

boost::asio::awaitable<std::expected<RoundOutcome, providers::ProviderError>> drive_round(
    std::shared_ptr<SessionHandle> handle, PendingPrompt prompt, std::string key,
    common::CancellationToken token) {
    using Out = std::expected<RoundOutcome, providers::ProviderError>;
    std::shared_ptr<SessionRun> run;
    bool started = false;
    {
        const std::lock_guard lock(handle->mutex());
        run = handle->state().run;
        started = handle->state().conversation_started;
    }
    if (!run) {
        SessionRequest request{handle->choice().dir, handle->choice().resumed};
        auto opened = co_await open_session_run(handle->config(), std::move(request),
                                                handle->events(), prompt.text);
        if (!opened) co_return Out(std::unexpected(providers::ProviderError::make(opened.error())));
        run = std::move(*opened);
        std::vector<std::pair<std::string, bool>> early;
        {
            const std::lock_guard lock(handle->mutex());
            handle->state().run = run;
            early = std::move(handle->state().early_notices);
            handle->state().early_notices.clear();
        }
        // The run is held by the handle's state, so a strong pointer in its callback would keep
        // both alive for good.
        std::weak_ptr<SessionHandle> weak = handle;
        run->bind_handle([weak] { wake_if_idle(weak); }, std::move(early));
    }
    const auto budget = meter::TimeBudget::start(run->executor(), run->config().limits.max_seconds,
                                                 token, handle->round());

    if (prompt.original_message_id) {
        if (auto resolved = resolve_original(*run, prompt); !resolved)
            co_return Out(std::unexpected(resolved.error()));
    }

    RoundPrompt round_prompt;
    round_prompt.text = prompt.text;
    round_prompt.attachments = prompt.attachments;
    round_prompt.system_instruction = prompt.system_instruction;
    round_prompt.background_task_notice = prompt.background_task_notice;
    std::optional<std::string> message_id;
    if (prompt.hook) message_id = key;
    auto prepared = co_await prepare_round(run, std::move(round_prompt), std::move(message_id),
                                           budget, !started);
    if (!prepared) {
        // A new session whose first prompt fails is closed and forgotten, so the next prompt opens
        // it afresh. A resumed one keeps its run.
        if (!started && !handle->choice().resumed) {
            run->close();
            const std::lock_guard lock(handle->mutex());
            if (handle->state().run == run) handle->state().run.reset();
        }
        co_return Out(std::unexpected(prepared.error()));
    }

    // Acknowledged after the prompt has been stored; if preparing it fails, the notices stay
    // unread and can be raised again.
    if (prompt.background_ack && run->tasks())
        run->tasks()->acknowledge_notices(*prompt.background_ack);
    if (prompt.notice_cursor) acknowledge_session_notices(run->notices(), *prompt.notice_cursor);

    const bool title = handle->generate_title() != 0 && !started && !handle->choice().resumed &&
                       !run->is_subagent();
    {
        const std::lock_guard lock(handle->mutex());
        handle->state().conversation_started = true;
        handle->state().done_keys.insert(key);
    }

    if (const auto& sink = handle->events()->sink) {
        std::vector<AcceptanceHook> hooks = prompt.listeners;
        // Hooks and key are copied into the action, which the sink may run after this coroutine
        // has moved on.
        events::DeferredAction action = [hooks, key]() { return run_hooks(hooks, key); };
        co_await sink->user_message(key, run->messages_snapshot(), std::move(action));
    }

    // A new session's title is asked for in a task beside its first round, whose request goes
    // out at once: nothing in the round reads the title. The round stays on this executor, so
    // its parallel reads run in parallel. Its end still waits for the title (at most the title's
    // own limit), so the title's usage counts in the round and its event comes before the end.
    // (The executor is a local, not a co_await in an argument list: g++ 12 mishandles that.)
    std::optional<common::Task<void>> titling;
    if (title) {
        const auto executor = co_await boost::asio::this_coro::executor;
        titling.emplace(
            common::spawn_task(executor, generate_session_title(run, prompt.text, budget)));
    }
    RoundOutcome outcome = co_await execute_round(run, budget);
    if (titling) co_await titling->join();
    // A round cancelled through its token leaves the previous `last_stop` in place, and that value
    // decides whether notices may start an idle round.
    if (!token.is_cancelled()) {
        const std::lock_guard lock(handle->mutex());
        handle->state().last_stop = outcome.stop;
    }
    events::SessionEvent finished = events::RoundFinished{outcome};
    co_await events::emit(*handle->events(), std::move(finished));
    co_return Out(std::move(outcome));
}

// Must be called with the handle's mutex held. It queues a prompt made from waiting notices,
// background ones before session ones, and returns the receiving end of its reply; the
// acknowledgement travels with the prompt until `drive_round` has stored it.
std::optional<ReplyReceiver> start_idle_round(SessionHandle& handle, HandleState& state) {
    static_cast<void>(handle);
    if (!state.run) return std::nullopt;
    PendingPrompt entry;
    if (auto notice = state.run->background_notice_text()) {
        entry.text = std::move(notice->text);
        entry.background_task_notice = true;
        entry.background_ack = std::move(notice->ack);
    } else {
        auto& notices = state.run->notices();
        auto waking = notices_since(notices, notices.cursor(), true);
        if (!waking) return std::nullopt;
        entry.text = std::move(waking->first);
        entry.system_instruction = true;
        entry.notice_cursor = waking->second;
    }
    std::string key = new_user_message_id("", std::nullopt);
    auto [sender, receiver] = common::make_reply<PromptResult>();
    entry.waiters.push_back(std::move(sender));
    // The key is copied here and moved into the queue next, so this order matters.
    state.pending.insert_or_assign(key, std::move(entry));
    state.queue.push_back(std::move(key));
    // A structured binding is not moved implicitly on return, hence the `std::move`.
    return std::move(receiver);
}

void wake_if_idle(std::weak_ptr<SessionHandle> weak) {
    const auto handle = weak.lock();
    if (!handle) return;
    std::optional<ReplyReceiver> reply;
    {
        const std::lock_guard lock(handle->mutex());
        auto& state = handle->state();
        const bool answered = !state.last_stop || *state.last_stop == providers::StopReason::Answer;
        // A busy worker needs no wake-up: it looks for notices itself once the queue is empty.
        if (state.closing || state.busy || state.current_round || !state.queue.empty() || !answered)
            return;
        reply = start_idle_round(*handle, state);
        if (!reply) return;
        // Set before the lock is released, so a second call cannot start another worker. The old
        // idle token was cancelled when the last worker ended, so a new one is needed.
        state.busy = true;
        state.idle = common::CancellationToken();
    }
    boost::asio::co_spawn(handle->executor(), worker_loop(handle), boost::asio::detached);
    hand_to_listener(*handle, std::move(*reply));
}

// Answers a prompt without running a round: the hook is awaited first, then the reply says there
// is no outcome.
boost::asio::awaitable<void> replay_accepted_prompt(std::string key, AcceptanceHook hook,
                                                    ReplySender reply) {
    if (hook && *hook) co_await (*hook)(key);
    reply.send(PromptResult{NoOutcome{}});
}

// Blank text counts as absent, so `a` and a blank give `a` alone, without a trailing line break;
// when both have text, the background part comes first.
std::optional<std::string> join_runtime_notices(const std::optional<std::string>& background,
                                                const std::optional<std::string>& session) {
    const bool has_background = background && !text::is_blank(*background);
    const bool has_session = session && !text::is_blank(*session);
    if (has_background && has_session) return *background + "\n" + *session;
    if (has_background) return *background;
    if (has_session) return *session;
    return std::nullopt;
}

}  // namespace brelk::session::agent_loop
