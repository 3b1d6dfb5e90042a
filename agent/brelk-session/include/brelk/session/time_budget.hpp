#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "brelk/common/cancellation.hpp"
#include "brelk/session/round_state.hpp"

namespace brelk::session::meter {

// The time part of the runtime meter: the session's time budget counts active time
// only, so it stops while the user is asked to approve a command.
//
//     auto budget = TimeBudget::start(executor, 600, session_token, round_state);
//     budget->pause();   // before asking the user
//     budget->resume();  // after the answer
//     co_await budget->budget_cancel().wait();  // fires with the session token or when used up
class TimeBudget {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // A budget whose clock is not running yet; `limit_seconds` absent means no limit.
    // `now` replaces the steady clock (for tests).
    static std::shared_ptr<TimeBudget> create(boost::asio::any_io_executor executor,
                                              std::optional<std::uint32_t> limit_seconds,
                                              common::CancellationToken session_cancel,
                                              std::shared_ptr<agent_loop::RoundState> round,
                                              Now now = {});
    // The same, resumed at once (the meter of a new session run).
    static std::shared_ptr<TimeBudget> start(boost::asio::any_io_executor executor,
                                             std::optional<std::uint32_t> limit_seconds,
                                             common::CancellationToken session_cancel,
                                             std::shared_ptr<agent_loop::RoundState> round,
                                             Now now = {});

    // Dropping the budget pauses it.
    ~TimeBudget();
    TimeBudget(const TimeBudget&) = delete;
    TimeBudget& operator=(const TimeBudget&) = delete;

    // Starts the active-time clock and the watchdog for the remaining time (fires
    // `budget_cancel` at once when nothing remains); starts the round's clock too.
    void resume();
    // Stops both clocks and the watchdog; fires `budget_cancel` when the budget is used up.
    void pause();

    const std::optional<std::chrono::seconds>& limit() const { return limit_; }
    const common::CancellationToken& session_cancel() const { return session_cancel_; }
    const common::CancellationToken& budget_cancel() const { return budget_cancel_; }
    const std::shared_ptr<agent_loop::RoundState>& round() const { return round_; }

    // Active time so far, including the running period.
    Clock::duration used() const;
    bool running() const;
    // The delay the current watchdog was started with; none without a watchdog.
    std::optional<Clock::duration> watchdog_delay() const;

    // The model turn counter: only the turn loop advances it, once per model turn.
    std::uint32_t next_turn() { return turns_.fetch_add(1) + 1; }
    std::uint32_t turns() const { return turns_.load(); }

  private:
    TimeBudget(boost::asio::any_io_executor executor, std::optional<std::uint32_t> limit_seconds,
               common::CancellationToken session_cancel,
               std::shared_ptr<agent_loop::RoundState> round, Now now);
    void abort_watchdog_locked();

    boost::asio::any_io_executor executor_;
    std::optional<std::chrono::seconds> limit_;
    common::CancellationToken session_cancel_;
    common::CancellationToken budget_cancel_;
    std::shared_ptr<agent_loop::RoundState> round_;
    Now now_;

    mutable std::mutex clock_mutex_;
    std::optional<Clock::time_point> started_;
    std::optional<common::CancellationToken> watchdog_;  // fired to abort the running watchdog
    std::optional<Clock::duration> watchdog_delay_;
    Clock::duration used_{};

    std::atomic<std::uint32_t> turns_{0};
};

}  // namespace brelk::session::meter

namespace brelk::session::agent_loop {

// Why a round stopped: Cancelled when the session token fired, TimeLimit when only
// the budget token fired, else Cancelled when the error says so, else nothing.
std::optional<StopReason> stop_kind_of(const meter::TimeBudget& budget, bool cancelled);

}  // namespace brelk::session::agent_loop
