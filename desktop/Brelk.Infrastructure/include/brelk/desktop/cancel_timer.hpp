#pragma once

// Waits that a cancellation token ends at once, for code that runs on its own
// thread (the host link's loop, the host connector).
//
//     CancelAfter budget(token, std::chrono::seconds(20));   // budget.Token() ends after 20 s
//     if (!WaitFor(budget.Token(), std::chrono::milliseconds(100))) return cancelled;

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "brelk/common/cancellation.hpp"

namespace brelk::desktop {

// Blocks for `duration`; false when the token was or became cancelled.
bool WaitFor(const common::CancellationToken& token, std::chrono::milliseconds duration);

// A child of a token that also cancels itself after a time, unless disarmed first.
class CancelAfter {
  public:
    CancelAfter(const common::CancellationToken& parent, std::chrono::milliseconds duration);
    ~CancelAfter();
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

    const common::CancellationToken& Token() const noexcept { return token_; }

    // Stops the clock: the token then ends only with its parent.
    void Disarm();
    // Whether the time ran out (and so cancelled the token).
    bool Expired() const;

  private:
    common::CancellationToken token_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool expired_ = false;
    std::thread timer_;
};

}  // namespace brelk::desktop
