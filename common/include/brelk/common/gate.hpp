#pragma once

// Gate: an async semaphore, one permit by default.
//
// acquire() waits for a permit and returns a GatePermit that gives it back when
// destroyed. Use it to serialise steps across co_await where a mutex must not be
// held:
//
//     Gate gate;                                   // one permit
//     auto permit = co_await gate.acquire(token);  // Result<GatePermit>
//     if (!permit) co_return permit.error();       // Cancelled
//     ... co_await work ...                        // still serialised
//
// close() ends the gate for good: waiters and later acquires fail with
// ErrorKind::Closed (kGateClosedMessage), try_acquire finds nothing; permits held
// stay valid until released.
//
// Thread-safe; the gate must outlive its permits and waiters.
//
// Raced by Asio's cancellation (first_of, with_limit), a wait ends by an
// exception that those helpers absorb; nothing is taken from the primitive then.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <mutex>
#include <optional>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/detail/waker.hpp"
#include "brelk/common/error.hpp"

namespace brelk::common {

inline constexpr const char* kGateClosedMessage = "The gate is closed.";

class Gate;

class GatePermit {
  public:
    GatePermit() = default;
    GatePermit(GatePermit&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    GatePermit& operator=(GatePermit&& other) noexcept;
    GatePermit(const GatePermit&) = delete;
    GatePermit& operator=(const GatePermit&) = delete;
    ~GatePermit() { release(); }

    // Gives the permit back now.
    void release();
    bool held() const { return gate_ != nullptr; }

  private:
    friend class Gate;
    explicit GatePermit(Gate* gate) : gate_(gate) {}
    Gate* gate_ = nullptr;
};

class Gate {
  public:
    explicit Gate(std::size_t permits = 1) : available_(permits) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Waits for a permit; ErrorKind::Cancelled when the token fires first,
    // ErrorKind::Closed once the gate is closed.
    boost::asio::awaitable<Result<GatePermit>> acquire(CancellationToken token = {});
    // A permit when one is free now (never after close).
    std::optional<GatePermit> try_acquire();
    std::size_t available() const;
    // Refuses every later acquire and wakes the waiters, which fail.
    void close();
    bool closed() const;

  private:
    friend class GatePermit;
    void give_back();

    mutable std::mutex mutex_;
    std::size_t available_;
    bool closed_ = false;
    detail::WaitList waiters_;
};

}  // namespace brelk::common
