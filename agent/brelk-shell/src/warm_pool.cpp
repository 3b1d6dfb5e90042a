/*
 * Keeps shells started ahead of time for one working directory and environment, so that a run can
 * take one that is already waiting. Detached worker threads start a shell, wait for its ready line
 * and then put it in idle_ or send it through a channel to the run that claimed the worker. take()
 * and prewarm() change the lists under mutex_, and collect what must go in a Disposal that is
 * killed after the lock is released. Where locks nest, the order is the pool's mutex, then the
 * worker's, then the channel's.
 */
#include "brelk/shell/warm_pool.hpp"

#include <pthread.h>

#include <csignal>
#include <system_error>
#include <thread>

namespace brelk::shell {

namespace warm_pool {

void DoneFlag::set() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    cv_.notify_all();
}

// Returns at once when the flag is already set, and false when the deadline passes first.
bool DoneFlag::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [this] { return done_; });
}

bool DoneFlag::is_set() const {
    const std::lock_guard lock(mutex_);
    return done_;
}

// The one-shot channel from a starting worker to the run that claimed it.
struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<ReadyShell> value;
    bool closed = false;
    bool cancelled = false;      // the receiving run was cancelled
    bool receiver_gone = false;  // nobody listens any more

    // Hands the shell over; gives it back when nobody listens.
    std::optional<ReadyShell> send(ReadyShell shell) {
        {
            const std::lock_guard lock(mutex);
            // Checked under the same lock that the receiver uses to give up, so a shell is either
            // stored for it or handed back to the sender, never lost between them.
            if (receiver_gone || closed) return shell;
            value = std::move(shell);
            closed = true;
        }
        cv.notify_all();
        return std::nullopt;
    }

    // Wakes a waiting run that will get no shell. After a successful send() the channel is already
    // closed and the value stays in place.
    void close() {
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        cv.notify_all();
    }
};

// State shared by the pool, the worker's thread and the run that claims it. The directory, id and
// environment are set before the thread starts and only read afterwards; kill_handle, claimed and
// stop change under the mutex.
struct Worker {
    std::string working_directory;
    std::uint64_t id = 0;
    EnvMap environment;
    common::CancellationToken token;
    std::shared_ptr<DoneFlag> done = std::make_shared<DoneFlag>();

    std::mutex mutex;
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    std::function<void()> kill_handle;
    bool claimed = false;
    bool stop = false;

    // Tells the worker to stop and, once its process exists, kills it.
    void stop_worker(bool kill) {
        std::function<void()> handle;
        {
            const std::lock_guard lock(mutex);
            stop = true;
            // Copied here and called after the lock is released. While no process exists the
            // handle is empty, and worker_main finds `stop` set once the spawn returns.
            if (kill) handle = kill_handle;
        }
        token.cancel();
        if (handle) handle();
    }
};

// Can block for up to two seconds, so callers run it without holding the pool's mutex.
void dispose_shell(ReadyShell shell) {
    shell.child.kill();
    [[maybe_unused]] auto ignored = shell.child.wait_timeout(std::chrono::seconds(2));
}

}  // namespace warm_pool

namespace {

void name_thread_and_ignore_pipe_signal() {
    // Linux allows 15 characters in a thread name, and this one uses them all; a longer name would
    // be refused.
    pthread_setname_np(pthread_self(), "brelk-warm-shel");
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // With the signal blocked, writing to a shell that has already exited fails with an error
    // instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace

WarmPool::WarmPool(ProcessLauncherPtr launcher, std::size_t size, ShellKind kind)
    : launcher_(std::move(launcher)), size_(size), kind_(kind) {}

// The pool must be owned by a shared_ptr, because top_up_locked() calls shared_from_this() for its
// threads.
std::shared_ptr<WarmPool> WarmPool::create(ProcessLauncherPtr launcher, std::size_t size,
                                           ShellKind kind) {
    return std::shared_ptr<WarmPool>(new WarmPool(std::move(launcher), size, kind));
}

WarmPool::~WarmPool() { close(); }

std::size_t WarmPool::idle_count() const {
    const std::lock_guard lock(mutex_);
    return idle_.size();
}

std::size_t WarmPool::starting_count() const {
    const std::lock_guard lock(mutex_);
    return workers_.size();
}

bool WarmPool::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

// Settled means that no listed worker is still starting; it does not promise an idle shell, since
// a start may have failed. A claimed worker has left the list and does not count.
bool WarmPool::wait_settled(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return workers_.empty(); });
}

void WarmPool::remove_worker_locked(std::uint64_t id) {
    // Erasing an id that is no longer listed does nothing, which is the normal case for a claimed
    // or replaced worker.
    std::erase_if(workers_, [id](const WorkerPtr& w) { return w->id == id; });
}

// Does nothing when the settings are unchanged. Otherwise the idle shells and starting workers no
// longer fit, and all move to `out` for the caller to dispose of after unlocking.
void WarmPool::reconfigure_locked(const std::string& working_directory, const EnvMap& environment,
                                  Disposal& out) {
    if (working_directory_ && environment_ && *working_directory_ == working_directory &&
        *environment_ == environment) {
        return;
    }
    working_directory_ = working_directory;
    environment_ = environment;
    while (!idle_.empty()) {
        out.shells.push_back(std::move(idle_.front()));
        idle_.pop_front();
    }
    for (auto& worker : workers_) {
        // Marks and cancels without killing, as mutex_ is held; dispose() does the killing later.
        worker->stop_worker(false);
        out.workers.push_back(worker);
    }
    workers_.clear();
}

void WarmPool::top_up_locked() {
    if (closed_ || !working_directory_ || !environment_) return;
    // Starting workers count towards the size: with size 3, one idle shell and one worker, a
    // single new worker starts.
    while (workers_.size() + idle_.size() < size_) {
        auto worker = std::make_shared<warm_pool::Worker>();
        worker->working_directory = *working_directory_;
        worker->id = next_id_++;
        worker->environment = *environment_;
        workers_.push_back(worker);
        try {
            // The thread holds a shared pointer to the pool, so the pool outlives the worker's use
            // of it.
            std::thread([self = shared_from_this(), worker] {
                name_thread_and_ignore_pipe_signal();
                self->worker_main(worker);
            }).detach();
        } catch (const std::system_error&) {
            // Without a thread the worker cannot start: it leaves the list.
            workers_.pop_back();
            worker->channel->close();
            worker->done->set();
            break;
        }
    }
}

void WarmPool::worker_main(const WorkerPtr& worker) {
    std::optional<ReadyShell> to_dispose;
    // Runs without mutex_, as disposing can block. The shell is disposed of before `done` is set,
    // so a wait on that flag covers it too, and closing the channel releases a run still waiting
    // there.
    auto finish = [&] {
        if (to_dispose) warm_pool::dispose_shell(std::move(*to_dispose));
        worker->channel->close();
        worker->done->set();
        changed_.notify_all();
    };
    // Locks mutex_ itself, so it must not be called while that is held.
    auto leave = [&] {
        const std::lock_guard lock(mutex_);
        remove_worker_locked(worker->id);
    };

    if (worker->token.is_cancelled()) {
        leave();
        return finish();
    }
    auto child = launcher_->spawn(
        runner::shell_command_spec(kind_, worker->working_directory, worker->environment));
    if (!child) {
        leave();
        return finish();
    }
    ReadyShell shell{*child, BufferedReader(child->take_stdout()), child->take_stdin()};
    {
        const std::lock_guard pool_lock(mutex_);
        const std::lock_guard worker_lock(worker->mutex);
        // A stop may have come during the spawn, when there was no process to kill. Checking and
        // storing the kill handle under one lock leaves no gap: an earlier stop is seen here, and
        // a later one finds the handle.
        if (closed_ || worker->stop || worker->token.is_cancelled()) {
            remove_worker_locked(worker->id);
            to_dispose = std::move(shell);
        } else {
            worker->kill_handle = child->kill_handle();
        }
    }
    if (to_dispose) return finish();
    if (!shell.out.valid()) {
        leave();
        to_dispose = std::move(shell);
        return finish();
    }
    const runner::ReadyHandshake handshake = runner::ready_handshake(kind_);
    if (!handshake.stdin_prelude.empty() && shell.in) {
        // The result is not needed, because a shell that missed the prelude is judged by its ready
        // line next.
        [[maybe_unused]] auto written = shell.in.write_all(handshake.stdin_prelude);
    }
    if (!runner::read_ready_line(shell.out, handshake)) {
        leave();
        to_dispose = std::move(shell);
        return finish();
    }
    {
        const std::lock_guard pool_lock(mutex_);
        const std::lock_guard worker_lock(worker->mutex);
        // Leaving the list and choosing the shell's new owner happen under the same locks, so
        // take() cannot claim this worker in between.
        remove_worker_locked(worker->id);
        const bool live = !worker->stop && !worker->token.is_cancelled();
        if (worker->claimed || closed_) {
            if (!closed_ && live) {
                // Comes back empty when the run accepted the shell; a shell handed back goes to
                // disposal.
                to_dispose = worker->channel->send(std::move(shell));
            } else {
                to_dispose = std::move(shell);
            }
        } else if (live && working_directory_ && environment_ &&
                   *working_directory_ == worker->working_directory &&
                   *environment_ == worker->environment) {
            idle_.push_back(std::move(shell));
        } else {
            to_dispose = std::move(shell);
        }
    }
    finish();
}

// Returns an idle shell if there is one, else claims the oldest starting worker and waits for it.
// The result is empty when the pool is closed, has size 0 or the start failed; the second field is
// true only when the token was cancelled during the wait.
WarmPool::Taken WarmPool::take(const std::string& working_directory, const EnvMap& environment,
                               const common::CancellationToken& token) {
    Disposal disposal;
    std::optional<ReadyShell> shell;
    WorkerPtr claimed;
    std::shared_ptr<warm_pool::Channel> channel;
    {
        const std::lock_guard lock(mutex_);
        if (closed_ || size_ == 0) return {};
        // Comes before the look at idle_, so a shell found there fits this directory and
        // environment.
        reconfigure_locked(working_directory, environment, disposal);
        if (!idle_.empty()) {
            shell = std::move(idle_.front());
            idle_.pop_front();
        } else if (!workers_.empty()) {
            claimed = workers_.front();
            // Off the list, the worker no longer fills a slot, so top_up_locked() starts a
            // replacement, and a later reconfigure or reset does not stop it.
            workers_.erase(workers_.begin());
            const std::lock_guard worker_lock(claimed->mutex);
            claimed->claimed = true;
            channel = claimed->channel;
        }
        top_up_locked();
    }
    dispose(std::move(disposal), false);
    if (shell) return {std::move(shell), false};
    if (!claimed) return {};

    // Registered before the channel's lock is taken: the callback takes it.
    const common::CancelRegistration registration = token.on_cancel([channel] {
        {
            const std::lock_guard lock(channel->mutex);
            channel->cancelled = true;
        }
        channel->cv.notify_all();
    });
    std::unique_lock lock(channel->mutex);
    channel->cv.wait(
        lock, [&] { return channel->value.has_value() || channel->closed || channel->cancelled; });
    // Cancellation is checked first: a shell that arrived at the same moment is disposed of, not
    // returned.
    if (channel->cancelled) {
        channel->receiver_gone = true;
        std::optional<ReadyShell> arrived = std::move(channel->value);
        channel->value.reset();
        // Released before the slow part, because the worker needs this mutex for send() and
        // close().
        lock.unlock();
        claimed->stop_worker(true);
        if (arrived) warm_pool::dispose_shell(std::move(*arrived));
        return {std::nullopt, true};
    }
    if (channel->value) {
        ReadyShell ready = std::move(*channel->value);
        channel->value.reset();
        return {std::move(ready), false};
    }
    // The worker closed the channel without a shell, so the result is empty but not marked as
    // cancelled.
    channel->receiver_gone = true;
    return {};
}

void WarmPool::prewarm(const std::string& working_directory, const EnvMap& environment) {
    Disposal disposal;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return;
        reconfigure_locked(working_directory, environment, disposal);
        top_up_locked();
    }
    dispose(std::move(disposal), false);
}

// Kills everything first and waits afterwards. The five seconds are one deadline shared by all the
// workers, not a time for each.
void WarmPool::dispose(Disposal disposal, bool wait) {
    for (auto& shell : disposal.shells) warm_pool::dispose_shell(std::move(shell));
    for (auto& worker : disposal.workers) worker->stop_worker(true);
    if (!wait || disposal.workers.empty()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (auto& worker : disposal.workers) worker->done->wait_until(deadline);
}

// Empties the pool. When closing, it waits for the disposal and for earlier cleanups, and a second
// closing call returns at once; otherwise the disposal is left to a cleanup listed in cleanups_,
// so that a later close can wait for it.
void WarmPool::reset(bool closing) {
    Disposal disposal;
    std::vector<std::shared_ptr<warm_pool::DoneFlag>> trackers;
    std::shared_ptr<warm_pool::DoneFlag> tracker;
    std::uint64_t tracker_id = 0;
    {
        const std::lock_guard lock(mutex_);
        if (closing && closed_) return;
        if (closing) closed_ = true;
        while (!idle_.empty()) {
            disposal.shells.push_back(std::move(idle_.front()));
            idle_.pop_front();
        }
        for (auto& worker : workers_) {
            worker->stop_worker(false);
            disposal.workers.push_back(worker);
        }
        workers_.clear();
        // Without settings top_up_locked() starts nothing until the next take() or prewarm()
        // supplies them.
        working_directory_.reset();
        environment_.reset();
        if (closing) {
            for (const auto& [id, flag] : cleanups_) trackers.push_back(flag);
        } else if (!disposal.shells.empty() || !disposal.workers.empty()) {
            tracker_id = next_id_++;
            tracker = std::make_shared<warm_pool::DoneFlag>();
            cleanups_.emplace_back(tracker_id, tracker);
        }
    }
    // The worker list is now empty, which is what wait_settled() waits for.
    changed_.notify_all();
    if (closing) {
        dispose(std::move(disposal), true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (const auto& flag : trackers) flag->wait_until(deadline);
        return;
    }
    if (!tracker) return;
    // A weak pointer, so a pending cleanup does not keep the pool alive.
    auto cleanup = [self = weak_from_this(),
                    disposal = std::make_shared<Disposal>(std::move(disposal)), tracker,
                    tracker_id]() mutable {
        name_thread_and_ignore_pipe_signal();
        dispose(std::move(*disposal), true);
        if (auto pool = self.lock()) {
            const std::lock_guard lock(pool->mutex_);
            // Leaves the list before the flag is set, so a closing reset that starts after this
            // does not wait for it.
            std::erase_if(pool->cleanups_,
                          [tracker_id](const auto& entry) { return entry.first == tracker_id; });
        }
        tracker->set();
    };
    try {
        std::thread(std::move(cleanup)).detach();
    } catch (const std::system_error&) {
        cleanup();
    }
}

}  // namespace brelk::shell
