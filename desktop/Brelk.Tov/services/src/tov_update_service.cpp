/*
 * Runs the cycle that checks for, downloads and applies an update, and reports its progress as
 * snapshots. Callers may check on their own thread or on the one-thread worker, and both ways go
 * through a gate that lets one check run at a time. State changes pass through Publish, which
 * stores the snapshot and then calls the subscribers. A check that reaches Ready stays there, and
 * ApplyAndRestart acts on that state alone. Cancelling the caller's token or disposing the service
 * ends both the wait for the gate and a running check.
 */
#include "brelk/desktop/tov_update_service.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/desktop/desktop_diagnostics.hpp"
#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

namespace {

const UpdateSnapshot kIdle{UpdateStatus::Idle, std::nullopt, 0, std::nullopt};

// Runs a call of the update source; an escaping exception becomes an Internal
// error, and `type` the failure's full type name.
template <class F>
auto guarded(F&& call, std::string& type) -> decltype(call()) {
    try {
        auto result = call();
        // A call that returns an error without throwing passes through unchanged; only its type
        // name is recorded for the log. On success `type` is not touched.
        if (!result) type = FailureDescription::Of(result.error()).Type;
        return result;
    } catch (const std::exception& e) {
        type = FailureDescription::Of(std::current_exception()).Type;
        return std::unexpected(Error::internal(e.what()));
    } catch (...) {
        type = "non-exception";
        return std::unexpected(Error::internal("The update source failed."));
    }
}

}  // namespace

std::string_view to_string(UpdateStatus status) noexcept {
    switch (status) {
        case UpdateStatus::Unavailable:
            return "Unavailable";
        case UpdateStatus::Idle:
            return "Idle";
        case UpdateStatus::Checking:
            return "Checking";
        case UpdateStatus::Downloading:
            return "Downloading";
        case UpdateStatus::Ready:
            return "Ready";
        case UpdateStatus::UpToDate:
            return "UpToDate";
        case UpdateStatus::Failed:
            return "Failed";
    }
    return "Unknown";
}

// A single thread runs the posted checks one after another in the order they were queued.
struct TovUpdateService::Worker {
    boost::asio::thread_pool pool{1};
};

// A null client is replaced by the disabled one, so client_ can be used without a null check. The
// logger and the lifecycle callback may be empty and are tested before each use.
TovUpdateService::TovUpdateService(std::shared_ptr<ITovUpdateClient> client,
                                   std::shared_ptr<spdlog::logger> logger, Lifecycle lifecycle)
    : client_(client ? std::move(client) : std::make_shared<DisabledTovUpdateClient>()),
      logger_(std::move(logger)),
      lifecycle_(std::move(lifecycle)),
      worker_(std::make_unique<Worker>()) {}

// Posted tasks hold a raw `this`, so the pool is joined before the members go away. Cancelling
// first lets a running or waiting check end early; without it the join could last as long as a
// download.
TovUpdateService::~TovUpdateService() {
    Dispose();
    worker_->pool.join();
}

UpdateSnapshot TovUpdateService::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::size_t TovUpdateService::SubscribeChanged(ChangedHandler handler) {
    std::lock_guard lock(mutex_);
    const std::size_t id = next_handler_++;
    handlers_.emplace_back(id, std::make_shared<const ChangedHandler>(std::move(handler)));
    return id;
}

void TovUpdateService::UnsubscribeChanged(std::size_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

// Handlers are copied under the lock and called outside it, so a handler may call Current or
// change subscriptions without deadlock. The shared pointers keep a handler alive if it is removed
// meanwhile, which also means it can still get one more call after UnsubscribeChanged returned.
void TovUpdateService::Publish(const UpdateSnapshot& snapshot) {
    std::vector<std::shared_ptr<const ChangedHandler>> handlers;
    {
        std::lock_guard lock(mutex_);
        current_ = snapshot;
        for (const auto& entry : handlers_) handlers.push_back(entry.second);
    }
    for (const auto& handler : handlers) {
        if (*handler) (*handler)(snapshot);
    }
}

void TovUpdateService::Start(std::optional<std::chrono::milliseconds> firstCheck,
                             std::optional<std::chrono::milliseconds> interval) {
    if (client_->IsAvailable()) client_->Start(firstCheck, interval);
}

bool TovUpdateService::AcquireGate(const common::CancellationToken& token) {
    // Registered before the lock is taken: on a fired token the callback runs at once.
    const auto wake = token.on_cancel([this] {
        { std::lock_guard lock(gate_mutex_); }
        // The callback takes and drops the mutex before this notification. A waiter is then either
        // already asleep or yet to test the token, so the wake-up cannot fall between its test and
        // its sleep.
        gate_changed_.notify_all();
    });
    std::unique_lock lock(gate_mutex_);
    gate_changed_.wait(lock, [&] { return !gate_taken_ || token.is_cancelled(); });
    // Cancellation wins even when the gate is free, and the gate is then left untaken, so a caller
    // that gets false must not release it.
    if (token.is_cancelled()) return false;
    gate_taken_ = true;
    return true;
}

void TovUpdateService::ReleaseGate() {
    {
        std::lock_guard lock(gate_mutex_);
        gate_taken_ = false;
    }
    gate_changed_.notify_all();
}

Result<UpdateSnapshot> TovUpdateService::CheckAndDownloadAsync(
    bool manual, const common::CancellationToken& token) {
    if (!client_->IsAvailable()) {
        const UpdateSnapshot unavailable{};
        Publish(unavailable);
        return unavailable;
    }
    // The check runs on a child of the disposal token that the caller's token also cancels, so
    // either source stops it, while a caller's cancellation leaves the service usable.
    const common::CancellationToken linked = disposal_.child();
    const auto link = token.on_cancel([linked] { linked.cancel(); });
    if (!AcquireGate(linked)) return fail(ErrorKind::Cancelled, common::kCancelledMessage);
    struct Permit {
        TovUpdateService& service;
        ~Permit() { service.ReleaseGate(); }
    } permit{*this};

    // Tested after the gate is taken: a caller that waited while another check reached Ready gets
    // that result instead of downloading again.
    if (const UpdateSnapshot current = Current(); current.Status == UpdateStatus::Ready)
        return current;
    return RunCheck(manual, linked);
}

Result<UpdateSnapshot> TovUpdateService::RunCheck(bool manual,
                                                  const common::CancellationToken& linked) {
    const auto failed = [&](const Error& error, const std::string& type) -> Result<UpdateSnapshot> {
        // Cancellation is tested before the error, so whatever the client returned then counts as
        // cancelled, not as a failure. A half-done Checking or Downloading state goes back to
        // idle, so that subscribers don't show it forever.
        if (linked.is_cancelled()) {
            const UpdateStatus status = Current().Status;
            if (status == UpdateStatus::Checking || status == UpdateStatus::Downloading)
                Publish(kIdle);
            return fail(ErrorKind::Cancelled, common::kCancelledMessage);
        }
        if (logger_) logger_->warn("TOV update check failed ({})", type);
        if (lifecycle_) lifecycle_("failed", &error);
        // A manual check shows its failure; an automatic one returns to idle and leaves just the
        // log entry and the lifecycle call.
        const UpdateSnapshot snapshot =
            manual ? UpdateSnapshot{UpdateStatus::Failed, std::nullopt, 0,
                                    std::string(TovText::Get(tov_keys::UpdateCheckFailed))}
                   : kIdle;
        Publish(snapshot);
        return snapshot;
    };

    Publish(UpdateSnapshot{UpdateStatus::Checking, std::nullopt, 0, std::nullopt});
    std::string type;
    auto found = guarded([&] { return client_->Check(linked); }, type);
    if (!found) return failed(found.error(), type);
    if (!*found || common::text::is_blank(**found)) {
        if (logger_) logger_->info("TOV update check found no newer release");
        const UpdateSnapshot snapshot =
            manual ? UpdateSnapshot{UpdateStatus::UpToDate, std::nullopt, 0, std::nullopt} : kIdle;
        Publish(snapshot);
        return snapshot;
    }
    const std::string version = **found;
    if (logger_) logger_->info("TOV update {} available; downloading", version);
    Publish(UpdateSnapshot{UpdateStatus::Downloading, version, 0, std::nullopt});

    std::mutex progress_mutex;
    std::optional<int> last;
    const std::function<void(int)> progress = [&](int value) {
        // A value of 150 is published as 100, and a second 100 is dropped. The first 0 is
        // published, since `last` starts empty. Publishing under the lock keeps reports from
        // several threads in order.
        const int clamped = std::clamp(value, 0, 100);
        std::lock_guard lock(progress_mutex);
        if (last == clamped) return;
        last = clamped;
        Publish(UpdateSnapshot{UpdateStatus::Downloading, version, clamped, std::nullopt});
    };
    auto downloaded = guarded([&] { return client_->Download(version, progress, linked); }, type);
    if (!downloaded) return failed(downloaded.error(), type);

    if (logger_) logger_->info("TOV update {} staged and ready to apply", version);
    if (lifecycle_) lifecycle_("ready", nullptr);
    const UpdateSnapshot ready{UpdateStatus::Ready, version, 100, std::nullopt};
    Publish(ready);
    return ready;
}

// Returns at once; `done` runs on the worker thread, also for a cancelled check, and delays the
// next queued check until it returns.
void TovUpdateService::CheckAndDownloadInBackground(
    bool manual, common::CancellationToken token,
    std::function<void(Result<UpdateSnapshot>)> done) {
    boost::asio::post(worker_->pool,
                      [this, manual, token = std::move(token), done = std::move(done)] {
                          auto result = CheckAndDownloadAsync(manual, token);
                          if (done) done(std::move(result));
                      });
}

// Outside Ready this does nothing and still returns success. The lifecycle call comes before the
// client's, which may end the process.
Status TovUpdateService::ApplyAndRestart() {
    const UpdateSnapshot current = Current();
    if (current.Status != UpdateStatus::Ready) return {};
    if (logger_)
        logger_->info("Applying TOV update {} and restarting", current.Version.value_or(""));
    if (lifecycle_) lifecycle_("applied", nullptr);
    return client_->ApplyAndRestart();
}

void TovUpdateService::Dispose() { disposal_.cancel(); }

}  // namespace brelk::desktop
