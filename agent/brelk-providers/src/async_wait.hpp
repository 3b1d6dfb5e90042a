#pragma once

// Waiting on a wake-up from another thread, racing a stop token and an optional deadline.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include "brelk/common/cancellation.hpp"

namespace brelk::providers::detail {

// Capacity-one wake-up channel; try_send from any thread.
using Notify = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Aborted: the wait itself was cancelled by an enclosing operation (a lost race).
enum class WaitResult { Notified, Stopped, TimedOut, Aborted };

// Waits for a wake-up on `notify`, the stop token, or the deadline.
boost::asio::awaitable<WaitResult> wait_notify(Notify& notify, common::CancellationToken stop,
                                               std::optional<std::chrono::steady_clock::time_point> deadline);

// Waits until the deadline or the stop token; true when the deadline came first.
boost::asio::awaitable<bool> sleep_until(std::chrono::steady_clock::time_point deadline, common::CancellationToken stop);

}  // namespace brelk::providers::detail
