#include "brelk/session/session_handle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brelk/common/select.hpp"
#include "brelk/session/agent_loop.hpp"

namespace brelk::session::agent_loop {

namespace {

providers::ProviderError closed_error() {
    return providers::ProviderError::make("Conversation is closed.");
}

// Sends "Session cancelled." to every waiter of an entry.
void fail_waiters(PendingPrompt& entry) {
    for (auto& waiter : entry.waiters)
        waiter.send(PromptResult{providers::ProviderError::make_cancelled()});
    entry.waiters.clear();
}

}  // namespace

void HandleState::cancel() {
    last_stop = providers::StopReason::Cancelled;
    while (!queue.empty()) {
        const std::string key = std::move(queue.front());
        queue.pop_front();
        auto it = pending.find(key);
        if (it == pending.end()) continue;
        fail_waiters(it->second);
        pending.erase(it);
    }
    if (current_round) current_round->cancel();
}

void PromptTicket::cancel() && {
    const auto handle = handle_.lock();
    if (!handle) return;
    const std::lock_guard lock(handle->mutex());
    auto& state = handle->state();
    if (const auto it = std::find(state.queue.begin(), state.queue.end(), key_);
        it != state.queue.end()) {
        state.queue.erase(it);
    }
    if (const auto it = state.pending.find(key_); it != state.pending.end()) {
        fail_waiters(it->second);
        state.pending.erase(it);
    }
}

std::shared_ptr<SessionHandle> SessionHandle::create(boost::asio::any_io_executor executor,
                                                     SessionChoice choice,
                                                     SessionStartConfig config,
                                                     std::shared_ptr<events::SessionEvents> events,
                                                     std::uint8_t generate_title,
                                                     std::shared_ptr<RoundListener> listener) {
    if (!config.sections_ahead) {
        // A new session's first prompt should not wait for a search of the workspace.
        config.sections_ahead = system_prompt::SectionsAhead::start(
            [workspace = config.workspace, trusted = config.trusted, skills = config.skills,
             personal = config.personal_skills_root,
             scripts = config.agent_scripts_root](std::stop_token stop) {
                return system_prompt::gather_store_sections(workspace, trusted, skills, personal,
                                                            scripts, std::move(stop));
            });
    }
    std::shared_ptr<SessionHandle> handle(new SessionHandle());
    handle->executor_ = std::move(executor);
    handle->choice_ = std::move(choice);
    handle->config_ = std::make_unique<const SessionStartConfig>(std::move(config));
    handle->events_ = std::move(events);
    handle->round_ = make_round_state(false);
    handle->listener_ = std::move(listener);
    handle->generate_title_ = generate_title;
    return handle;
}

SessionHandle::~SessionHandle() = default;

std::string SessionHandle::session_id() const { return choice_.dir.filename().string(); }

std::shared_ptr<SessionRun> SessionHandle::control_state() const {
    const std::lock_guard lock(mutex_);
    return state_.run;
}

boost::asio::awaitable<std::expected<void, providers::ProviderError>> SessionHandle::start() {
    if (!choice_.resumed) co_return std::expected<void, providers::ProviderError>{};
    SessionRequest request{choice_.dir, true};
    auto opened = co_await open_session_run(*config_, std::move(request), events_, std::string());
    if (!opened) co_return std::unexpected(providers::ProviderError::make(opened.error()));
    std::shared_ptr<SessionRun> run = std::move(*opened);
    const events::MessageSnapshot snapshot = run->messages_snapshot();
    std::string title = run->title();
    std::vector<std::pair<std::string, bool>> early;
    {
        const std::lock_guard lock(mutex_);
        if (snapshot) {
            for (const auto& message : *snapshot) {
                if (!message.is_object() || message.value("role", "") != "user") continue;
                const auto id = message.find("id");
                if (id != message.end() && id->is_string())
                    state_.done_keys.insert(id->get<std::string>());
            }
        }
        state_.run = run;
        early = std::move(state_.early_notices);
        state_.early_notices.clear();
    }
    std::weak_ptr<SessionHandle> weak = weak_from_this();
    run->bind_handle([weak] { wake_if_idle(weak); }, std::move(early));
    events::History history;
    history.replace = true;
    history.messages = snapshot;
    if (!title.empty()) history.title = std::move(title);
    events::SessionEvent event = std::move(history);
    co_await events::emit(*events_, std::move(event));
    co_return std::expected<void, providers::ProviderError>{};
}

std::pair<std::optional<PromptTicket>, ReplyReceiver> SessionHandle::send_prompt(
    PromptRecord prompt) {
    std::string key = new_user_message_id(session_id(), prompt.idempotency_key);
    auto [sender, receiver] = common::make_reply<PromptResult>();
    std::unique_lock lock(mutex_);
    if (state_.closing) {
        lock.unlock();
        sender.send(PromptResult{closed_error()});
        return {std::nullopt, std::move(receiver)};
    }
    if (state_.done_keys.contains(key)) {
        lock.unlock();
        boost::asio::co_spawn(executor_,
                              replay_accepted_prompt(key, prompt.hook, std::move(sender)),
                              boost::asio::detached);
        return {std::nullopt, std::move(receiver)};
    }
    if (auto it = state_.pending.find(key); it != state_.pending.end()) {
        if (prompt.hook) it->second.listeners.push_back(prompt.hook);
        it->second.waiters.push_back(std::move(sender));
    } else {
        PendingPrompt entry;
        entry.text = std::move(prompt.text);
        entry.attachments = std::move(prompt.attachments);
        entry.system_instruction = prompt.system_instruction;
        entry.background_task_notice = prompt.background_task_notice;
        entry.hook = static_cast<bool>(prompt.hook);
        if (prompt.hook) entry.listeners.push_back(prompt.hook);
        entry.waiters.push_back(std::move(sender));
        entry.original_message_id = std::move(prompt.original_message_id);
        if (!prompt.background_ack.empty()) entry.background_ack = std::move(prompt.background_ack);
        entry.notice_cursor = prompt.notice_cursor;
        state_.pending.emplace(key, std::move(entry));
        state_.queue.push_back(key);
    }
    const bool start_worker = !state_.busy;
    if (start_worker) {
        state_.busy = true;
        state_.idle = common::CancellationToken();
    }
    lock.unlock();
    if (start_worker)
        boost::asio::co_spawn(executor_, worker_loop(shared_from_this()), boost::asio::detached);
    return {PromptTicket(std::move(key), weak_from_this()), std::move(receiver)};
}

void SessionHandle::interrupt() {
    std::shared_ptr<SessionRun> run;
    {
        const std::lock_guard lock(mutex_);
        state_.cancel();
        run = state_.run;
    }
    if (run)
        boost::asio::co_spawn(executor_, cancel_background_tasks(std::move(run)),
                              boost::asio::detached);
}

boost::asio::awaitable<void> SessionHandle::cancel_background(std::string task_id) {
    const std::shared_ptr<SessionRun> run = control_state();
    if (!run) co_return;
    const auto& table = run->tasks();
    if (!table) co_return;
    const auto task = table->find(task_id);
    if (!task || task->finished || task->cancel.is_cancelled()) co_return;
    if (!table->cancel_by_user(task_id)) co_return;
    const common::CancellationToken ended = task->ended;
    co_await ended.wait();
}

boost::asio::awaitable<void> SessionHandle::close() {
    std::shared_ptr<SessionRun> run;
    {
        const std::lock_guard lock(mutex_);
        state_.closing = true;
        state_.cancel();
        run = state_.run;
    }
    if (run) co_await cancel_background_tasks(run);
    bool busy = false;
    common::CancellationToken idle;
    {
        const std::lock_guard lock(mutex_);
        busy = state_.busy;
        idle = state_.idle;
    }
    if (busy) {
        const std::optional<common::Duration> limit = std::chrono::seconds(2);
        static_cast<void>(co_await common::wait_fired(idle, limit, common::CancellationToken()));
    }
    std::shared_ptr<SessionRun> taken;
    {
        const std::lock_guard lock(mutex_);
        taken = std::move(state_.run);
        state_.run.reset();
    }
    if (taken) taken->close();
}

void SessionHandle::push_notice(std::string text, bool wake) {
    std::shared_ptr<SessionRun> run;
    {
        const std::lock_guard lock(mutex_);
        run = state_.run;
        if (!run) {
            state_.early_notices.emplace_back(std::move(text), wake);
            return;
        }
    }
    run->notices().push(std::move(text), wake);
}

boost::asio::awaitable<void> cancel_background_tasks(std::shared_ptr<SessionRun> run) {
    if (!run) co_return;
    const auto tasks = run->tasks();
    if (tasks) co_await tasks->cancel_all();
}

}  // namespace brelk::session::agent_loop
