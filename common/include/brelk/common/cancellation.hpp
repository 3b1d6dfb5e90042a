#pragma once

// Cooperative cancellation tokens.
//
// A CancellationToken is a shared, thread-safe flag that fires once and stays
// fired. Copies share the flag. `child()` makes a token that fires when its
// parent fires (or when cancelled itself); firing a child never fires the parent.
//
//     CancellationToken round;                  // a new root
//     auto budget = round.child();              // fires with `round`, or alone
//     auto reg = budget.on_cancel([&] { ... }); // runs once on firing; unregistered with `reg`
//     co_await budget.wait();                   // resumes once fired
//     if (budget.is_cancelled()) ...
//
// Callbacks run on the thread that calls cancel() (or at once, in on_cancel,
// when the token has fired already); keep them short and never block in them.
// Destroying a registration waits for its callback if that is running on
// another thread, so a registration must not be destroyed inside a lock that
// its callback takes.
//
// `wait()` also honours Asio's per-operation cancellation (it can be raced with
// other waits, e.g. by first_of in select.hpp). Every wait of the async toolkit
// (channels, notify, gate, reply) takes a token and ends with an ErrorKind::Cancelled
// error (kCancelledMessage) when it fires.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

namespace brelk::common {

inline constexpr const char* kCancelledMessage = "The operation was cancelled.";

class CancelRegistration;

class CancellationToken {
  public:
    // A new root token that has not fired.
    CancellationToken();

    // A token that fires when this one fires, and can be fired on its own.
    CancellationToken child() const;

    // Fires the token (and its children). Later calls do nothing.
    void cancel() const;
    bool is_cancelled() const;

    // Runs `callback` once when the token fires (at once when it has fired).
    [[nodiscard]] CancelRegistration on_cancel(std::function<void()> callback) const;

    // Completes when the token has fired.
    boost::asio::awaitable<void> wait() const;

    // True when both refer to the same flag.
    friend bool operator==(const CancellationToken& a, const CancellationToken& b) {
        return a.state_ == b.state_;
    }

    struct State;

  private:
    explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Keeps a callback registered; unregisters it when destroyed.
class CancelRegistration {
  public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration&&) noexcept;
    CancelRegistration& operator=(CancelRegistration&&) noexcept;
    ~CancelRegistration();

    // Unregisters now.
    void reset();

  private:
    friend class CancellationToken;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brelk::common
