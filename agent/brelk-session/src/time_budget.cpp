#include "brelk/session/time_budget.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brelk/common/select.hpp"

namespace brelk::session::meter {
namespace {

// Sleeps for `delay`, then fires `budget`; an aborted watchdog does nothing.
boost::asio::awaitable<void> watchdog(TimeBudget::Clock::duration delay,
                                      common::CancellationToken abort,
                                      common::CancellationToken budget) {
    const auto slept = co_await common::sleep_for(delay, abort);
    if (slept && !abort.is_cancelled()) budget.cancel();
}

}  // namespace

TimeBudget::TimeBudget(boost::asio::any_io_executor executor,
                       std::optional<std::uint32_t> limit_seconds,
                       common::CancellationToken session_cancel,
                       std::shared_ptr<agent_loop::RoundState> round, Now now)
    : executor_(std::move(executor)),
      session_cancel_(std::move(session_cancel)),
      budget_cancel_(session_cancel_.child()),
      round_(std::move(round)),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })) {
    if (limit_seconds) limit_ = std::chrono::seconds(*limit_seconds);
}

std::shared_ptr<TimeBudget> TimeBudget::create(boost::asio::any_io_executor executor,
                                               std::optional<std::uint32_t> limit_seconds,
                                               common::CancellationToken session_cancel,
                                               std::shared_ptr<agent_loop::RoundState> round,
                                               Now now) {
    return std::shared_ptr<TimeBudget>(new TimeBudget(std::move(executor), limit_seconds,
                                                      std::move(session_cancel), std::move(round),
                                                      std::move(now)));
}

std::shared_ptr<TimeBudget> TimeBudget::start(boost::asio::any_io_executor executor,
                                              std::optional<std::uint32_t> limit_seconds,
                                              common::CancellationToken session_cancel,
                                              std::shared_ptr<agent_loop::RoundState> round,
                                              Now now) {
    auto budget = create(std::move(executor), limit_seconds, std::move(session_cancel),
                         std::move(round), std::move(now));
    budget->resume();
    return budget;
}

TimeBudget::~TimeBudget() { pause(); }

void TimeBudget::abort_watchdog_locked() {
    if (watchdog_) watchdog_->cancel();
    watchdog_.reset();
    watchdog_delay_.reset();
}

void TimeBudget::resume() {
    const auto now = now_();
    bool fire = false;
    {
        const std::lock_guard lock(clock_mutex_);
        if (limit_) {
            const Clock::duration limit = *limit_;
            if (used_ < limit) {
                abort_watchdog_locked();
                const auto delay = limit - used_;
                common::CancellationToken abort;
                watchdog_ = abort;
                watchdog_delay_ = delay;
                boost::asio::co_spawn(executor_, watchdog(delay, abort, budget_cancel_),
                                      boost::asio::detached);
            } else {
                fire = true;
            }
        }
        if (!started_) started_ = now;
    }
    if (fire) budget_cancel_.cancel();
    if (round_) round_->start_period(now);
}

void TimeBudget::pause() {
    const auto now = now_();
    bool fire = false;
    {
        const std::lock_guard lock(clock_mutex_);
        abort_watchdog_locked();
        if (started_) {
            used_ += now - *started_;
            started_.reset();
        }
        if (limit_ && used_ >= Clock::duration(*limit_)) fire = true;
    }
    if (fire) budget_cancel_.cancel();
    if (round_) round_->stop_period(now);
}

TimeBudget::Clock::duration TimeBudget::used() const {
    const auto now = now_();
    const std::lock_guard lock(clock_mutex_);
    return started_ ? used_ + (now - *started_) : used_;
}

bool TimeBudget::running() const {
    const std::lock_guard lock(clock_mutex_);
    return started_.has_value();
}

std::optional<TimeBudget::Clock::duration> TimeBudget::watchdog_delay() const {
    const std::lock_guard lock(clock_mutex_);
    return watchdog_delay_;
}

}  // namespace brelk::session::meter

namespace brelk::session::agent_loop {

std::optional<StopReason> stop_kind_of(const meter::TimeBudget& budget, bool cancelled) {
    if (budget.session_cancel().is_cancelled()) return StopReason::Cancelled;
    if (budget.budget_cancel().is_cancelled()) return StopReason::TimeLimit;
    if (cancelled) return StopReason::Cancelled;
    return std::nullopt;
}

}  // namespace brelk::session::agent_loop
