#include "brelk/desktop/quiet_watch.hpp"

#include <utility>

namespace brelk::desktop {

QuietWatch::QuietWatch(Options options, Probe probe, std::function<void(Error)> stalled)
    : options_(options), probe_(std::move(probe)), stalled_(std::move(stalled)) {
    thread_ = std::thread([this] { Run(); });
}

QuietWatch::~QuietWatch() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    token_.cancel();
    thread_.join();
}

void QuietWatch::Heard() {
    const std::lock_guard lock(mutex_);
    heard_ = Clock::now();
}

void QuietWatch::AskNow() {
    {
        const std::lock_guard lock(mutex_);
        heard_ = Clock::now() - options_.Quiet;
    }
    wake_.notify_all();
}

void QuietWatch::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Sleeps to the end of the spell; an answer meanwhile moves that end, seen on waking.
        const auto due = heard_ + options_.Quiet;
        if (Clock::now() < due) {
            wake_.wait_until(
                lock, due, [this] { return stopping_ || Clock::now() >= heard_ + options_.Quiet; });
            continue;
        }
        lock.unlock();
        auto answered = probe_(token_);
        lock.lock();
        if (stopping_) return;
        if (!answered && answered.error().kind == ErrorKind::TimedOut) {
            lock.unlock();
            stalled_(std::move(answered.error()));
            return;
        }
        // An answer, or a failure that is not silence (the stream's end tells of a lost host).
        heard_ = Clock::now();
    }
}

}  // namespace brelk::desktop
