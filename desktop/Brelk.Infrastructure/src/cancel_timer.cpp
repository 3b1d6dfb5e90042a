#include "brelk/desktop/cancel_timer.hpp"

#include <memory>

namespace brelk::desktop {

bool WaitFor(const common::CancellationToken& token, std::chrono::milliseconds duration) {
    if (token.is_cancelled()) return false;
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool cancelled = false;
    };
    auto shared = std::make_shared<Shared>();
    const auto registration = token.on_cancel([shared] {
        {
            const std::lock_guard lock(shared->mutex);
            shared->cancelled = true;
        }
        shared->wake.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->wake.wait_for(lock, duration, [&] { return shared->cancelled; });
    return !shared->cancelled && !token.is_cancelled();
}

CancelAfter::CancelAfter(const common::CancellationToken& parent,
                         std::chrono::milliseconds duration)
    : token_(parent.child()) {
    timer_ = std::thread([this, duration] {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, duration, [this] { return done_; })) return;
        expired_ = true;
        lock.unlock();
        token_.cancel();
    });
}

void CancelAfter::Disarm() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
}

bool CancelAfter::Expired() const {
    const std::lock_guard lock(mutex_);
    return expired_;
}

CancelAfter::~CancelAfter() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    timer_.join();
}

}  // namespace brelk::desktop
