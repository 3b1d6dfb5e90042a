/*
 * Runs registered callbacks once when a token is cancelled, and lets a handle withdraw its
 * callback before that. Cancelling, registering and withdrawing take the same mutex, so a callback
 * is run by cancel, run at once by a late on_cancel, or erased before it could run.
 */
#include "brelk/shell/cancellation.hpp"

namespace brelk::shell {

void CancelToken::cancel() {
    const std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // The mutex stays held while the callbacks run, so an unregister on another thread returns
    // only after they have finished.
    for (auto& [id, callback] : callbacks_) callback();
    callbacks_.clear();
}

bool CancelToken::cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> callback) {
    const std::lock_guard lock(mutex_);
    if (cancelled_) {
        callback();
        return {};
    }
    const std::uint64_t id = next_id_++;
    callbacks_.emplace(id, std::move(callback));
    return Registration(weak_from_this(), id);
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : token_(std::move(other.token_)), id_(other.id_) {
    other.id_ = 0;
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        unregister();
        token_ = std::move(other.token_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

CancelToken::Registration::~Registration() { unregister(); }

void CancelToken::Registration::unregister() {
    if (id_ == 0) return;
    if (auto token = token_.lock()) {
        const std::lock_guard lock(token->mutex_);
        token->callbacks_.erase(id_);
    }
    id_ = 0;
}

}  // namespace brelk::shell
