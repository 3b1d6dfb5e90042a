#pragma once

// The clock of the routine service: UTC time for due times and rate limits, and
// waits on the steady clock. Tests and benchmarks use the manual clock, whose time
// moves only when told, so no test waits real minutes.
//
//     auto clock = std::make_shared<routines::ManualClock>(start);
//     // the timer loop sleeps through clock->sleep_for(...)
//     clock->wait_for_sleeps(1, 5s);   // the loop is asleep now
//     clock->advance(60s);             // ... and wakes

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/common/select.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::host::routines {

using UtcTime = tov::codec::UtcTime;

class RoutineClock {
  public:
    virtual ~RoutineClock() = default;
    virtual UtcTime now() const = 0;
    // The monotonic time that spans of work are measured on; it moves with the sleeps.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Waits `delay`; Cancelled when the token fires first. Honours Asio's
    // per-operation cancellation (it can be raced with first_of).
    virtual boost::asio::awaitable<Status> sleep_for(common::Duration delay,
                                                     common::CancellationToken token) = 0;
};

// The system's UTC time and steady timers.
std::shared_ptr<RoutineClock> system_routine_clock();

// A clock whose time moves only by advance(); a sleep ends when the time passed
// its end. Thread-safe.
class ManualClock final : public RoutineClock {
  public:
    explicit ManualClock(UtcTime start) : now_(start) {}

    UtcTime now() const override;
    // Moves only with advance(), so work between two advances takes no time.
    std::chrono::steady_clock::time_point steady_now() const override;
    boost::asio::awaitable<Status> sleep_for(common::Duration delay,
                                             common::CancellationToken token) override;

    // Moves the time on and ends the sleeps that are due by then.
    void advance(common::Duration by);
    // Moves the time to the earliest pending sleep's end and ends it (and any
    // other due then); false when nobody sleeps.
    bool advance_to_next_sleep();

    // Sleeps begun so far, and their delays in order.
    std::size_t sleeps_begun() const;
    std::vector<common::Duration> delays() const;
    // Sleeps under way now.
    std::size_t sleeping() const;
    // Blocks until at least `count` sleeps have begun and one is under way; false
    // after `bound`.
    bool wait_for_sleeps(std::size_t count, std::chrono::milliseconds bound) const;

  private:
    struct Sleeper {
        UtcTime end;
        common::CancellationToken done;
    };
    // Takes the sleeps due by now out of the list; the caller ends them unlocked.
    std::vector<common::CancellationToken> take_due_locked();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    UtcTime now_;
    std::list<Sleeper> sleepers_;
    std::vector<common::Duration> delays_;
};

}  // namespace brelk::host::routines
